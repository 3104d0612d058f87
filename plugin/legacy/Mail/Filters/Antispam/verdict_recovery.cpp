/*
 * Recovers the verdict that an earlier pass wrote into a message, so that the check need not be
 * repeated. GetVerdictFromMessage drives the rest: it reads the status header, has
 * ConvertXSpamFltStatusToVerdict turn the text into flags, and falls back on
 * ExtractVerdictFromSubject when the header gives no verdict it accepts. Failures on the way are
 * not passed on; they only leave `found` at 0.
 */
#include "plugin/legacy/Mail/Filters/Antispam/verdict_recovery.h"

#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/host_string_property.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/header_value.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marks.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_text.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace antispam_impl {
namespace {

// Whether a prefix other than blank appears in the subject, traced either way.
bool SubjectHasPrefix(const tHostString& subject, const tHostString& prefix, const char* format) {
  // FindText needs somewhere to put the position, but it is not used: the prefix counts wherever
  // it stands in the subject.
  tDWORD at = 0;
  const bool found = FindText(subject, prefix, ts::kStrCaseInsensitive, at);
  as::Trace(nullptr, as::kTraceTask, format, WideText(prefix), found ? u"found" : u"not found");
  return found;
}

}  // namespace

tERROR ConvertXSpamFltStatusToVerdict(const tHostString& value, tDWORD& verdict_flags) {
  // Cleared first, so that an unknown value leaves 0 behind and not what the caller had there.
  verdict_flags = 0;
  struct Known {
    const char* text;
    tDWORD flags;
  };
  // These texts must stay the ones the filter writes into the header, or its own marks would no
  // longer be recognised.
  static constexpr Known kKnown[] = {
      {marks::kStatusSpam, marks::kFlagsSpam},
      {marks::kStatusProbableSpam, marks::kFlagsProbableSpam},
      {marks::kStatusNotDetected, marks::kFlagsNotSpam},
  };
  for (const Known& known : kKnown) {
    if (as::StrEquals(value, known.text)) {
      verdict_flags = known.flags;
      return ts::kOk;
    }
  }
  as::Trace(nullptr, as::kTraceWarning,
            AS_MARKED("as\tConvertXSpamFltStatusToVerdict: message contains unsupported verdict "
                      "value: '%S'"),
            WideText(value));
  return marks::errUnsupportedVerdictValue;
}

tERROR ExtractVerdictFromSubject(const tHostString& probable_spam_prefix, hOBJECT os,
                                 const tHostString& spam_prefix, bool& found,
                                 tDWORD& verdict_flags) {
  // Only `found` is reset here. `verdict_flags` keeps the caller's value when the subject cannot
  // be read or holds no prefix, so a caller must clear it beforehand or look at `found` first.
  found = false;
  as::HostString subject;
  const tERROR err = as::ReadStringProperty(os, subject, ts::pgMESSAGE_SUBJECT);
  if (ts::Failed(err)) {
    as::Trace(nullptr, as::kTraceError,
              AS_MARKED("as\tExtractVerdictFromSubject: get pgMESSAGE_SUBJECT failed, %terr"), err);
    return err;
  }
  // The probable-spam prefix is tried first because the spam prefix may be part of it. With
  // "[Probable Spam]" and "Spam", a subject marked as probable spam contains both, and the other
  // order would report it as spam. The length test keeps an unset prefix out of the search.
  if (probable_spam_prefix.length != 0 &&
      SubjectHasPrefix(subject, probable_spam_prefix,
                       AS_MARKED("as\tExtractVerdictFromSubject: probable spam prefix '%S' is %S "
                                 "in subject"))) {
    found = true;
    verdict_flags = marks::kFlagsProbableSpam;
    return ts::kOk;
  }
  if (spam_prefix.length != 0 &&
      SubjectHasPrefix(subject, spam_prefix,
                       AS_MARKED("as\tExtractVerdictFromSubject: spam prefix '%S' is %S in "
                                 "subject"))) {
    found = true;
    verdict_flags = marks::kFlagsSpam;
    return ts::kOk;
  }
  return ts::kOk;
}

tERROR GetVerdictFromMessage(tDWORD& verdict_flags, hOBJECT os,
                             const tHostString& probable_spam_prefix,
                             const tHostString& spam_prefix, tDWORD& found) {
  found = 0;
  verdict_flags = 0;

  as::HostString name;
  as::StrAssign(name, marks::kSpamFltStatus);  // a name that cannot be made is not found
  bool header_found = false;
  as::HostString value;
  if (ts::Succeeded(FindHeaderValue(os, name, header_found, value)) && header_found) {
    as::Trace(nullptr, as::kTraceDetail,
              AS_MARKED("as\tGetVerdictFromMessage: message header with verdict found: '%S'"),
              WideText(value));
    if (ts::Succeeded(ConvertXSpamFltStatusToVerdict(value, verdict_flags))) {
      // Anyone can write a header: a verdict from it is taken only where a forged one can
      // hurt no one but its sender. A clean one is checked again.
      if (verdict_flags != marks::kFlagsNotSpam) {
        found = 1;
        return ts::kOk;
      }
      // The conversion has already stored the clean flags. They must be cleared before the subject
      // is searched, because that search leaves them alone when it finds nothing, and the caller
      // would then get flags together with `found` at 0.
      verdict_flags = 0;
      as::Trace(nullptr, as::kTraceDetail,
                AS_MARKED("as\tGetVerdictFromMessage: a clean verdict in the header is not "
                          "trusted"));
    }
  }

  as::Trace(nullptr, as::kTraceDetail,
            AS_MARKED("as\tGetVerdictFromMessage: verdict is not found in headers, searching "
                      "verdict in subject.."));
  bool subject_found = false;
  // `subject_found` is looked at only after the call has succeeded; a subject that cannot be read
  // counts as one without a prefix.
  if (ts::Succeeded(ExtractVerdictFromSubject(probable_spam_prefix, os, spam_prefix, subject_found,
                                              verdict_flags)) &&
      subject_found)
    found = 1;
  return ts::kOk;
}

}  // namespace antispam_impl
