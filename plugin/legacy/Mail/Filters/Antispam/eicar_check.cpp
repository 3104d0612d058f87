/*
 * The subject alone picks which verdict is tested, and the text parts are then read in index order
 * until one confirms it with the body marker. Only when both agree are the finding, the rating,
 * the level and DecisionFinal written to the context, which the caller reads afterwards. Every way
 * out except the one for null mime info adds one kEicarTest entry to the statistics, so a message
 * that is no test leaves a trace there too.
 */
#include "plugin/legacy/Mail/Filters/Antispam/eicar_check.h"

#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/mime_access.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_kinds.h"
#include "plugin/records/antispam_settings.h"

namespace antispam_impl {
namespace {

enum class TestKind { kNone, kSpam, kProbableSpam, kHam };

// The body marker must stand in a part this short: a real message never consists of it.
constexpr tQWORD kMaxMarkerPart = 20;

TestKind KindOf(const tHostString& subject) {
  // The whole subject must equal the marker: "Re: _EICAR_SPAM_" is an ordinary message.
  if (as::StrEquals(subject, u"_EICAR_SPAM_")) return TestKind::kSpam;
  if (as::StrEquals(subject, u"_EICAR_PROBABLE_SPAM_")) return TestKind::kProbableSpam;
  if (as::StrEquals(subject, u"_EICAR_HAM_")) return TestKind::kHam;
  return TestKind::kNone;
}

// Whether the part stream is short and holds the marker.
bool HoldsBodyMarker(hOBJECT part) {
  const tIOMethods& io = Stream(part);
  tQWORD size = 0;
  io.GetSize(part, &size);
  // Checked before the read, so the buffer below takes in the whole part: 20 bytes still pass, 21
  // do not.
  if (size > kMaxMarkerPart) return false;
  // The extra byte is never read into and stays zero, which ends the string even when all 20 bytes
  // are filled.
  char bytes[kMaxMarkerPart + 1] = {};
  tDWORD read = 0;
  io.SeekRead(part, &read, 0, bytes, kMaxMarkerPart);
  as::HostString text;
  as::StrAssign(text, bytes);
  return as::StrFind(text, 0, u"_EICAR_") != ts::kStrNotFoundPos;
}

}  // namespace

tERROR CheckMessageForEicarSpam(const tHostString& subject, CheckContext& context,
                                hOBJECT mime_info) {
  cAntispamStatisticsEx& s = context.Statistics;
  const TestKind kind = KindOf(subject);
  if (kind == TestKind::kNone) {
    as::Trace(context.Parent, as::kTraceDetail,
              "as\tCheckMessageForEicarSpam: Message is not EICAR test message");
    AddVerdictEntry(s, verdict::kEicarTest, {}, verdict::kNothing);
    return ts::kOk;
  }
  if (!mime_info) {
    as::Trace(context.Parent, as::kTraceError,
              "as\tCheckMessageForEicarSpam: Mime info is invalid");
    return ts::errUnspecified;
  }

  const tMimeInfoMethods& mime = Mime(mime_info);
  tERROR result = ts::kOk;
  bool marked = false;
  tDWORD count = 0;
  mime.GetMimePartCount(mime_info, &count);
  for (tDWORD index = 0; index < count && !marked; ++index) {
    // Set anew for each part, so a failed type call cannot leave the type of the part before it.
    tDWORD type = qivflt::kMimePartUnset;
    mime.GetMimePartType(mime_info, index, &type);
    if (type != qivflt::kMimePartText) continue;
    OwnedObject part;
    result = mime.GetMimePartByIndex(mime_info, index, qivflt::kMimePartAsText, part.out());
    // A part that cannot be opened is passed over, but its error stays in `result` until another
    // text part is asked for. If it was the last one, the function returns that error along with
    // the empty entry.
    if (ts::Failed(result) || !part) continue;
    marked = HoldsBodyMarker(part.get());
  }
  if (!marked) {
    AddVerdictEntry(s, verdict::kEicarTest, {}, verdict::kNothing);
    return result;
  }

  CheckResult& r = context.Result;
  switch (kind) {
    case TestKind::kSpam:
      SetFinding(s, 1.0, verdict::kEicarTest);
      AddVerdictEntry(s, verdict::kEicarTest, {}, verdict::kFound);
      as::Trace(context.Parent, as::kTraceDetail,
                "as\tCheckMessageForEicarSpam: Spam test message");
      context.DecisionFinal = 1;
      r.Rating = 1.0;
      r.Level = kLevelSpam;
      break;
    case TestKind::kProbableSpam:
      SetFinding(s, context.ProbableSpamThreshold, verdict::kEicarTest);
      AddVerdictEntry(s, verdict::kEicarTest, {},
                      static_cast<int32_t>(context.Settings.SpamLevelLow));
      as::Trace(context.Parent, as::kTraceDetail,
                "as\tCheckMessageForEicarSpam: Probable spam test message");
      r.Rating = context.ProbableSpamThreshold;
      context.DecisionFinal = 1;
      // Both thresholds come from the context, so they may coincide: with 0.5 and 0.9 the level is
      // probable spam, with 0.9 and 0.9 it is spam.
      r.Level = context.SpamThreshold <= r.Rating ? kLevelSpam : kLevelProbableSpam;
      break;
    case TestKind::kHam:
      SetFinding(s, 0.0, verdict::kEicarTest);
      // The same entry as for a message that is no test; what differs is the finding and the final
      // decision.
      AddVerdictEntry(s, verdict::kEicarTest, {}, verdict::kNothing);
      as::Trace(context.Parent, as::kTraceDetail, "as\tCheckMessageForEicarSpam: Ham test message");
      context.DecisionFinal = 1;
      r.Rating = 0.0;
      r.Level = kLevelNotSpam;
      break;
    case TestKind::kNone:
      break;
  }
  return result;
}

}  // namespace antispam_impl
