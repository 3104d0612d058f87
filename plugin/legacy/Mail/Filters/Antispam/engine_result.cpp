// How the engine's answer becomes the verdict entries and the rate of the check. The lists are
// read only when the user has them switched on, so that an engine that answers more than it
// was asked cannot decide by a list the user does not use.
#include <cmath>

#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/qivflt_wrapper.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_kinds.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/bw_list.h"

namespace antispam_impl {
namespace {

using qivflt::CQivFltResult;
namespace v = verdict;

// The weight of the first rule, black phrases before extra rules, whose pattern equals the
// phrase; 100 when none does.
int32_t BlackPhraseWeight(const cAsBwList& user, std::u16string_view phrase) {
  // The order decides for a phrase that stands in both lists: with weight 40 in BlackPhrases and
  // 70 in ExtraRules the answer is 40.
  for (const auto* rules : {&user.BlackPhrases, &user.ExtraRules})
    for (const cAsBwListRule& rule : *rules)
      if (as::StrEquals(rule.Pattern, phrase)) return static_cast<int32_t>(rule.Weight);
  return v::kFound;
}

// Each entry of `list` with its detail and value; one empty entry (kind, "", 0) and the "none"
// reason when the list is empty. Answers whether the list held anything.
template <class Value>
bool RecordList(CheckContext& context, const as::records::StringVector& list, int32_t kind,
                int32_t found_reason, int32_t none_reason, const char* found_line,
                const char* item_line, Value value_of) {
  cAntispamStatisticsEx& s = context.Statistics;
  if (list.empty()) {
    // The finding carries the rate 0.0 whether or not the list is empty; what a match is worth
    // goes into the value of its entry.
    SetFinding(s, 0.0, none_reason);
    AddVerdictEntry(s, kind, {}, v::kNothing);
    return false;
  }
  SetFinding(s, 0.0, found_reason);
  as::Trace(context.Parent, as::kTraceDetail, found_line);
  for (tDWORD i = 0; i < list.Count(); ++i) {
    const std::u16string_view item = list.Text(i);
    const std::u16string text(item);  // zero-terminated for the trace
    as::Trace(context.Parent, as::kTraceDetail, item_line, text.c_str());
    // One entry for each item, repeated ones included, while the finding above is set once for the
    // whole list.
    AddVerdictEntry(s, kind, item, value_of(item));
  }
  return true;
}

// Flags 24 and 28 leave an entry whether set or not, flags 25 to 27 only when set. For the flags
// 24 and 26 the entries are kMimeFlag24, kMimeFlag26 and kExchange, the last with kNothing.
void RecordMimeFlags(CheckContext& context, const as::records::NumberVector& flags) {
  cAntispamStatisticsEx& s = context.Statistics;
  if (flags.Contains(24)) {
    SetFinding(s, 0.0, v::kMimeFlag24);
    AddVerdictEntry(s, v::kMimeFlag24, {}, v::kNothing);
  } else {
    AddVerdictEntry(s, v::kNoMimeFlag24, {}, v::kNothing);
  }
  const struct {
    tDWORD flag;
    int32_t kind;
  } kPlainFlags[] = {{25, v::kMimeFlag25}, {26, v::kMimeFlag26}, {27, v::kMimeFlag27}};
  for (const auto& f : kPlainFlags) {
    if (!flags.Contains(f.flag)) continue;
    SetFinding(s, 0.0, f.kind);
    AddVerdictEntry(s, f.kind, {}, v::kNothing);
  }
  if (flags.Contains(28)) {
    SetFinding(s, 0.0, v::kExchange);
    // The kind is the same with and without the flag, so only the value kFound tells the two
    // apart; for flag 24 the kind itself changes.
    AddVerdictEntry(s, v::kExchange, {}, v::kFound);
    as::Trace(context.Parent, as::kTraceDetail,
              "as\tCQivFltWrapper: Message from MS Exchange detected");
  } else {
    AddVerdictEntry(s, v::kExchange, {}, v::kNothing);
  }
}

}  // namespace

// The lists, flags and status texts are recorded first, whatever the status says. The status then
// either settles rating and level here and returns (kBlackAddress, kTrusted) or yields a rate that
// goes through CombineRate.
void InterpretEngineResult(const CQivFltResult& answer, CheckContext& context) {
  const cAsBwList& user = context.UserSettings;
  cAntispamStatisticsEx& s = context.Statistics;
  const auto found = [](std::u16string_view) { return v::kFound; };

  if (user.UseBlackAddresses)
    RecordList(context, answer.BlackAddresses, v::kBlackAddress, v::kBlackAddress,
               v::kNoBlackAddress, "as\tCQivFltWrapper: Black addresses are found",
               "as\tCQivFltWrapper: Black addresses [%S]", found);
  if (user.UseWhiteAddresses)
    RecordList(context, answer.WhiteAddresses, v::kWhiteAddress, v::kWhiteAddress,
               v::kNoWhiteAddress, "as\tCQivFltWrapper: White addresses are found",
               "as\tCQivFltWrapper: White addresses [%S]", found);
  // Either switch is enough, because matches of black phrases and of extra rules are both looked
  // up from this one list of the answer.
  if (user.UseBlackPhrases || user.UseExtraRules)
    RecordList(context, answer.BlackPhrases, v::kBlackPhrase, v::kBlackPhrase, v::kNoBlackPhrase,
               "as\tCQivFltWrapper: Black phrases are found",
               "as\tCQivFltWrapper: Black phrase [%S]",
               [&user](std::u16string_view phrase) { return BlackPhraseWeight(user, phrase); });
  if (user.UseWhitePhrases)
    RecordList(context, answer.WhitePhrases, v::kWhitePhrase, v::kWhitePhrase, v::kNoWhitePhrase,
               "as\tCQivFltWrapper: White phrases are found",
               "as\tCQivFltWrapper: White phrase [%S]", found);
  RecordMimeFlags(context, answer.MimeFlags);
  // Cleared first, so no text of an earlier answer stays in the result.
  context.Result.StatusTexts.Clear();
  context.Result.StatusTexts.CopyFrom(answer.StatusTexts);

  // Stays 0.0 for "not spam", for the error statuses and for an unknown one: a failed engine check
  // is traced as an error, yet is recorded and combined with the same rate as a clean answer.
  double r = 0.0;
  switch (answer.Status) {
    case CQivFltResult::kNotSpam:
    case CQivFltResult::kNotSpamChecked:
      as::Trace(context.Parent, as::kTraceDetail,
                "as\tCQivFltWrapper: Engine has answered that message is not spam.");
      break;
    case CQivFltResult::kSpam:
      as::Trace(context.Parent, as::kTraceDetail,
                "as\tCQivFltWrapper: Engine has answered that message is spam");
      // The rate is the threshold itself, not 1.0, and DecisionFinal is left alone, unlike in the
      // black address case.
      r = context.SpamThreshold;
      break;
    case CQivFltResult::kProbableSpam:
      as::Trace(context.Parent, as::kTraceDetail,
                "as\tCQivFltWrapper: Engine has answered that message is probable spam");
      r = context.ProbableSpamThreshold;
      break;
    case CQivFltResult::kBlackAddress:
      as::Trace(context.Parent, as::kTraceDetail,
                "as\tCQivFltWrapper: Engine has found black address");
      // This status can also come with phrases and no address. The reason is then recorded as a
      // black phrase, with one entry that has no text and the value kFound; when there are
      // addresses, nothing is added here.
      if (!answer.BlackPhrases.empty() && answer.BlackAddresses.empty()) {
        SetFinding(s, 1.0, v::kBlackPhrase);
        AddVerdictEntry(s, v::kBlackPhrase, {}, v::kFound);
      }
      context.Result.Rating = 1.0;
      context.Result.Level = kLevelSpam;
      context.DecisionFinal = 1;
      // Leaves before CombineRate, so the rating of 1.0 stands as set and no engine rate entry is
      // written.
      return;
    case CQivFltResult::kTrusted:
      as::Trace(context.Parent, as::kTraceDetail,
                "as\tCQivFltWrapper: Engine has answered that message is trusted");
      // The rating says not spam, but the decision is left open. Only the kCheckText bit is taken
      // out of the mask; the other checks keep theirs.
      context.DecisionFinal = 0;
      context.Result.Rating = 0.0;
      context.Result.Level = kLevelNotSpam;
      context.CheckMask &= ~kCheckText;
      return;
    case CQivFltResult::kError:
    case CQivFltResult::kUntouched:
    case CQivFltResult::kFailed:
      as::Trace(context.Parent, as::kTraceError, "as\tCQivFltWrapper: Engine checking error");
      break;
    default:
      as::Trace(context.Parent, as::kTraceError, "as\tCQivFltWrapper: Unknown result status");
      break;
  }
  SetFinding(s, r, v::kEngineRate);
  // The entry holds the rate in hundredths, rounded to the nearest. A bare cast would cut 0.29 *
  // 100, which is slightly below 29 in binary, down to 28; adding 0.5 before the floor gives 29.
  AddVerdictEntry(s, v::kEngineRate, {}, static_cast<int32_t>(std::floor(r * 100.0 + 0.5)));
  CombineRate(context, r);
}

}  // namespace antispam_impl
