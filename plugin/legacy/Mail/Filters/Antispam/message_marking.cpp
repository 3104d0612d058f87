/*
 * Writes a verdict into a message as a subject change and header lines. ModifyHeaders runs the
 * steps in a fixed order and hands a running result from one to the next, so a step that writes
 * nothing passes on the result before it. Each header line is built in a host string, written
 * through a property of the object-system view and traced with its outcome, whether or not the
 * write succeeded.
 */
#include "plugin/legacy/Mail/Filters/Antispam/message_marking.h"

#include <algorithm>
#include <span>

#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marks.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_text.h"
#include "plugin/legacy/Mail/Filters/Antispam/subject_marking.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/container_vectors.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace antispam_impl {
namespace {

constexpr const char kSetTrace[] =
    "as\tCAntispamFilter::ModifyHeaders => copy(os, pgMESSAGE_X_PROP_SET) '%S', err = %terr";

// "Name: " from 8-bit text.
tERROR StartLine(tHostString& line, const char* name) {
  tERROR err = as::StrAssign(line, name);
  if (ts::Succeeded(err)) err = as::StrAppendNarrow(line, marks::kSeparator);
  return err;
}

// A line that could not be built whole is not written: half a header line is no mark.
tERROR WriteLine(hOBJECT os, tPROPID how, const tHostString& line, tERROR built) {
  return ts::Failed(built) ? built : WriteStringProperty(os, how, line);
}

// A verdict code outside the three known ones gives an empty value, so the status line is still
// written, with nothing after the separator.
const char* StatusValue(tDWORD verdict) {
  switch (verdict) {
    case marks::kVerdictSpam:
      return marks::kStatusSpam;
    case marks::kVerdictProbableSpam:
      return marks::kStatusProbableSpam;
    case marks::kVerdictNotSpam:
      return marks::kStatusNotDetected;
    default:
      return "";
  }
}

// What the phishing check concluded. The first rule that holds decides, so an entry of the
// deterministic check that found nothing wins over any detection. Null when the check left
// no entry that says.
const char* PhishingValue(std::span<const cAntispamVerdict> verdicts) {
  const auto has = [&](int32_t kind, int32_t value) {
    return std::any_of(verdicts.begin(), verdicts.end(), [&](const cAntispamVerdict& v) {
      return v.CheckKind == kind && v.VerdictValue == value;
    });
  };
  // The order of these tests is the priority. Detections of kind 42 and kind 43 together give
  // "Heuristic detected", while kind 6 with nothing found plus kind 43 detected gives "Not
  // Detected".
  if (has(marks::kCheckKindPhishing, cAntispamVerdict::kNothingFound))
    return marks::kPhishingNotDetected;
  if (has(marks::kCheckKindPhishing, cAntispamVerdict::kDetected)) return marks::kPhishingDetected;
  if (has(marks::kCheckKindPhishingHeuristic, cAntispamVerdict::kDetected))
    return marks::kPhishingHeuristic;
  if (has(marks::kCheckKindPhishingCloud, cAntispamVerdict::kDetected))
    return marks::kPhishingCloud;
  // Also reached when the heuristic or cloud check ran and found nothing, since only their
  // detections are looked for.
  return nullptr;
}

tERROR WriteStatus(hOBJECT tracer, hOBJECT os, tDWORD verdict) {
  as::HostString line;
  tERROR built = StartLine(line, marks::kSpamFltStatus);
  if (ts::Succeeded(built)) built = as::StrAppendNarrow(line, StatusValue(verdict));
  // Uses the SET property because a message carries one status; the status texts go through the
  // APP property, which adds a line for each.
  const tERROR err = WriteLine(os, ts::pgMESSAGE_X_PROP_SET, line, built);
  as::Trace(tracer, as::kTraceDetail, kSetTrace, WideText(line), err);
  return err;
}

// `result` is the outcome of the step before. It comes back unchanged when `texts` is empty;
// otherwise each write replaces it, so a failure at text 1 of 2 is visible only in the trace if
// text 2 succeeds.
tERROR AddStatusTexts(hOBJECT tracer, hOBJECT os, const as::records::StringVector& texts,
                      tERROR result) {
  const tDWORD count = texts.Count();
  for (tDWORD i = 0; i < count; ++i) {
    as::HostString line;
    tERROR built = StartLine(line, marks::kQivFltStatus);
    if (ts::Succeeded(built)) built = AppendWide(line, texts.Text(i));
    result = WriteLine(os, ts::pgMESSAGE_X_PROP_APP, line, built);
    as::Trace(tracer, as::kTraceDetail,
              "as\tCAntispamFilter::ModifyHeaders => (%d of %d) copy(os, pgMESSAGE_X_PROP_APP) "
              "'%S', err = %terr",
              static_cast<int>(i + 1), static_cast<int>(count), WideText(line), result);
  }
  return result;
}

tERROR WritePhishing(hOBJECT tracer, hOBJECT os, const cAntispamStatisticsEx& statistics,
                     tERROR result) {
  as::HostString line;
  tERROR built = as::StrAssign(line, marks::kSpamFltPhishing);
  if (ts::Succeeded(built)) built = AppendWide(line, marks::kSeparatorWide);
  // Without a conclusion no header is written and `result` keeps the earlier step's value. The
  // trace below still appears, showing the name and separator with no value.
  if (const char* value = PhishingValue(statistics.Verdicts.items())) {
    if (ts::Succeeded(built)) built = as::StrAppendNarrow(line, value);
    result = WriteLine(os, ts::pgMESSAGE_X_PROP_SET, line, built);
  }
  as::Trace(tracer, as::kTraceDetail, kSetTrace, WideText(line), result);
  return result;
}

}  // namespace

tERROR ModifyHeaders(hOBJECT tracer, const cAntispamSettings& settings, hOBJECT os, tDWORD verdict,
                     const as::records::StringVector* status_texts,
                     const cAntispamStatisticsEx* statistics) {
  tERROR result = ChangeSubject(tracer, settings, os, verdict);
  // Null and empty differ here: null stops after the subject, while an empty list still gets the
  // status line and, with statistics, the phishing line.
  if (!status_texts) return result;
  result = WriteStatus(tracer, os, verdict);
  // The order matters to the caller as well as to the message, because the last step that writes
  // decides the answer.
  result = AddStatusTexts(tracer, os, *status_texts, result);
  if (statistics) result = WritePhishing(tracer, os, *statistics, result);
  return result;
}

}  // namespace antispam_impl
