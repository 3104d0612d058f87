#include "plugin/legacy/Mail/Filters/Antispam/subject_marking.h"

#include <algorithm>

#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_property.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marks.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_text.h"
#include "plugin/records/antispam_settings.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace antispam_impl {
namespace {

// What separates a prefix from the text of the subject.
constexpr char16_t kPrefixGap[] = u"  ";

bool IsLeadingBlank(tWCHAR c) {
  return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

// Takes off the one prefix an earlier marking put in front, then the blanks before the text.
tERROR CleanSubject(tHostString& subject, const cAntispamSettings& settings) {
  tERROR err = ts::kOk;
  if (StartsWith(subject, settings.SpamSubjectPrefix))
    err = EraseFront(subject, settings.SpamSubjectPrefix.length());
  else if (StartsWith(subject, settings.ProbableSpamSubjectPrefix))
    err = EraseFront(subject, settings.ProbableSpamSubjectPrefix.length());
  if (ts::Failed(err)) return err;

  const std::u16string_view text = as::StrView(subject);
  const auto blanks = std::find_if_not(text.begin(), text.end(), IsLeadingBlank) - text.begin();
  return EraseFront(subject, static_cast<tDWORD>(blanks));
}

// A subject header is one line: a line break in it would end the header where it stands.
void RemoveLineBreaks(tHostString& subject) {
  if (subject.length == 0) return;
  tWCHAR* const begin = subject.data;
  tWCHAR* const end = std::remove_if(begin, begin + subject.length,
                                     [](tWCHAR c) { return c == u'\r' || c == u'\n'; });
  subject.length = static_cast<tDWORD>(end - begin);
  *end = 0;
}

// The prefix the verdict asks for, or null when the settings leave that verdict unmarked.
const as::HostString* PrefixFor(const cAntispamSettings& settings, tDWORD verdict) {
  const as::HostString* prefix = nullptr;
  if (verdict == marks::kVerdictProbableSpam && settings.MarkProbableSpamSubject)
    prefix = &settings.ProbableSpamSubjectPrefix;
  else if (verdict == marks::kVerdictSpam && settings.MarkSpamSubject)
    prefix = &settings.SpamSubjectPrefix;
  // Two spaces on their own would be no mark, only a changed subject.
  return prefix && !prefix->empty() ? prefix : nullptr;
}

tERROR BuildSubject(tHostString& subject, const cAntispamSettings& settings, tDWORD verdict,
                    const tHostString& cleaned) {
  if (const as::HostString* prefix = PrefixFor(settings, verdict)) {
    if (const tERROR err = as::StrCopy(subject, *prefix); ts::Failed(err)) return err;
    if (const tERROR err = AppendWide(subject, kPrefixGap); ts::Failed(err)) return err;
  }
  if (const tERROR err = as::StrAppend(subject, cleaned); ts::Failed(err)) return err;
  RemoveLineBreaks(subject);
  return ts::kOk;
}

void TraceNotChanged(hOBJECT tracer, const tHostString& old_subject) {
  as::Trace(tracer, as::kTraceDetail,
            "as\tCAntispamFilter::ChangeSubject => cannot change subject : %S",
            WideText(old_subject));
}

}  // namespace

tERROR ChangeSubject(hOBJECT tracer, const cAntispamSettings& settings, hOBJECT os,
                     tDWORD verdict) {
  as::HostString working;
  as::HostString old_subject;
  const tERROR first_read = as::ReadStringProperty(os, working, ts::pgMESSAGE_SUBJECT);
  const tERROR result = as::ReadStringProperty(os, old_subject, ts::pgMESSAGE_SUBJECT);
  // A message without a subject gets one; one whose subject could not be had keeps it.
  for (const tERROR read : {first_read, result}) {
    if (ts::Failed(read) && read != ts::errPropertyNotFound) {
      TraceNotChanged(tracer, old_subject);
      return read;
    }
  }

  as::HostString subject;
  tERROR err = CleanSubject(working, settings);
  if (ts::Succeeded(err)) err = BuildSubject(subject, settings, verdict, working);
  if (ts::Failed(err)) {
    TraceNotChanged(tracer, old_subject);
    return err;
  }

  if (TextEquals(subject, old_subject)) {
    as::Trace(tracer, as::kTraceDetail,
              "as\tCAntispamFilter::ChangeSubject => no need to change subject: %S",
              WideText(subject));
    return result;
  }
  err = WriteStringProperty(os, ts::pgMESSAGE_SUBJECT, subject);
  if (ts::Succeeded(err))
    as::Trace(tracer, as::kTraceDetail,
              "as\tCAntispamFilter::ChangeSubject => subject changed to: %S", WideText(subject));
  else
    TraceNotChanged(tracer, old_subject);
  return err;
}

}  // namespace antispam_impl
