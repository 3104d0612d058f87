/*
 * Copies and merges the filter's totals and the record of a single message. The two merge
 * differently: totals are added up through Accumulate, while a message record goes through its own
 * Assign to MergeFrom, which replaces values. Plain copies of either end in the CopyLevel of each
 * class, which handles only the members declared there.
 */
#include "plugin/records/antispam_statistics.h"

#include "plugin/frame/host_string_functions.h"

using as::records::CopyBuffer;
using as::records::CopyEmbedded;
using as::records::CopyString;

tERROR cAntispamStatistics::CopyLevel(const cAntispamStatistics& source) {
  MessagesProcessed = source.MessagesProcessed;
  SpamDetected = source.SpamDetected;
  CopyEmbedded(TbulUrlStats, source.TbulUrlStats);
  CopyEmbedded(PhishingUrlStats, source.PhishingUrlStats);
  return ts::kOk;
}

void cAntispamStatistics::MergeLevel(const cAntispamStatistics& source) {
  Accumulate(*this, source);
}

void Accumulate(cAntispamStatistics& target, const cAntispamStatistics& source) {
  constexpr tDWORD kUnset = cTaskStatistics::kTimeUnset;
  // An unset total takes the source's time as it is; otherwise the smaller start and the larger
  // finish win. A total of 100 to 150 merged with 200 to 250 becomes 100 to 250.
  if (target.TimeStart == kUnset || target.TimeStart > source.TimeStart)
    target.TimeStart = source.TimeStart;
  if (target.TimeFinish == kUnset || target.TimeFinish < source.TimeFinish)
    target.TimeFinish = source.TimeFinish;
  // tDWORD arithmetic wraps at 32 bits on every target.
  target.MessagesProcessed += source.MessagesProcessed;
  target.SpamDetected += source.SpamDetected;
  target.TbulUrlStats.UrlsLookedUp += source.TbulUrlStats.UrlsLookedUp;
  target.TbulUrlStats.UrlsFound += source.TbulUrlStats.UrlsFound;
  target.PhishingUrlStats.UrlsLookedUp += source.PhishingUrlStats.UrlsLookedUp;
  target.PhishingUrlStats.UrlsFound += source.PhishingUrlStats.UrlsFound;
}

tERROR cAntispamStatisticsEx::Assign(const cSerializable& source, bool exact, bool merge) {
  // The type check comes before the cast in the next step, which is valid only for a record of
  // this class or one derived from it. Merging a record into itself changes nothing, and this
  // branch reports success in either case. Other sources, and copies without merge, take the
  // general path.
  if (merge && source.IsBasedOn(kTypeId)) {
    if (&source != this) MergeFrom(static_cast<const cAntispamStatisticsEx&>(source));
    return ts::kOk;
  }
  return Record::Assign(source, exact, merge);
}

tERROR cAntispamStatisticsEx::CopyLevel(const cAntispamStatisticsEx& source) {
  ObjectPid = source.ObjectPid;
  CopyString(UserName, source.UserName);
  Rating = source.Rating;
  ReportVerdict = source.ReportVerdict;
  CopyString(ObjectName, source.ObjectName);
  CopyString(From, source.From);
  CopyString(Subject, source.Subject);
  CopyString(ExReserved2, source.ExReserved2);
  Reason = source.Reason;
  SettingsChanged = source.SettingsChanged;
  // The result is held until the end, so the members after the verdicts are copied even when the
  // vector could not be.
  const tERROR verdicts = Verdicts.CopyFrom(source.Verdicts);
  CopyString(MessageInfo, source.MessageInfo);
  CopyBuffer(TextSnippet, source.TextSnippet);
  CopyString(MessageId, source.MessageId);
  IsTrainingReport = source.IsTrainingReport;
  return verdicts;
}

void cAntispamStatisticsEx::MergeFrom(const cAntispamStatisticsEx& source) {
  // The totals are replaced before the user is compared, so they change even when the names differ
  // and the rest is skipped.
  cAntispamStatistics::CopyAll(source);
  // A target without a user name accepts the outcome of any source, but does not take over its
  // name. A named target accepts only the same name; a source without one is compared as an empty
  // text and so does not match. From, Reason, Verdicts and the message identifiers are not merged.
  if (!UserName.empty()) {
    static const tWCHAR kEmpty[] = {0};
    const tWCHAR* other = source.UserName.empty() ? kEmpty : source.UserName.raw().data;
    if (!as::StrEquals(UserName, other)) return;
  }
  Rating = source.Rating;
  ReportVerdict = source.ReportVerdict;
  CopyString(ObjectName, source.ObjectName);
  CopyBuffer(TextSnippet, source.TextSnippet);
  CopyString(Subject, source.Subject);
  SettingsChanged = source.SettingsChanged;
}

tERROR cAntispamStatisticsEx::AddVerdict(int32_t kind, int32_t value) {
  cAntispamVerdict entry;
  entry.CheckKind = kind;
  entry.VerdictValue = value;
  return Verdicts.Append(entry);
}
