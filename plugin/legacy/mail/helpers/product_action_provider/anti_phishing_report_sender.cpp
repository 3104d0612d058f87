/*
 * Builds the two host records for one detected URL and sends them through the parent object. Both
 * methods take the common fields from Detection and DescribeUrl, add what is special to their
 * record, and pass it to SendRecord. They give up silently when there is no parent or the URL
 * cannot be copied, and the result of the sending is dropped.
 */
#include "plugin/legacy/mail/helpers/product_action_provider/anti_phishing_report_sender.h"

#include "plugin/frame/host_string.h"
#include "plugin/legacy/mail/helpers/product_action_provider/url_hash.h"
#include "plugin/legacy/mail/helpers/product_action_provider/url_report.h"
#include "sdk/tessel/ids.h"

namespace anti_phishing_facade {
namespace {

constexpr tDWORD kSourceAntiPhishing = 70;
constexpr tDWORD kKindHeuristic = 2;

// The result refers to `detect.Url` without copying it, so `detect` must outlive it. Kind 2 gives
// method 3 and verdict 2, other kinds give 1 and 1, and kind 0 also gives the status "not
// detected".
ot::helpers::UrlDetection Detection(const cAPhishExPhishingDetect& detect) {
  const bool heuristic = detect.PhishingKind == kKindHeuristic;
  return {detect.ObjectPid,
          detect.Url,
          detect.PhishingKind != 0 ? ot::helpers::kStatusDetected : ot::helpers::kStatusNotDetected,
          kSourceAntiPhishing,
          heuristic ? 3u : 1u,
          heuristic ? 2u : 1u};
}

tDWORD ReportKind(tDWORD phishing_kind) {
  // Kinds 1 to 3 are reported as they are; 0 or 4, for example, becomes 1.
  return phishing_kind >= 1 && phishing_kind <= 3 ? phishing_kind : 1;
}

}  // namespace

void ReportSender::SendReportEvent(const cAPhishExPhishingDetect& detect) const noexcept {
  if (!parent_) return;
  const ot::helpers::UrlDetection detection = Detection(detect);
  cAPhishExReportEvent event;
  if (ts::Failed(ot::helpers::DescribeUrl(event, detection))) return;
  event.ObjectAction = ot::helpers::kObjectActionReport;
  ot::helpers::SetAskWords(event, detection.status);
  event.ReportKind = ReportKind(detect.PhishingKind);
  // The message class follows `Detected`, while the status inside the record follows
  // `PhishingKind`, so the caller has to set both to match.
  ot::helpers::SendRecord(
      parent_, detect.Detected ? ts::kMsgClassReportDetected : ts::kMsgClassReportNotDetected,
      event);
}

void ReportSender::UpdateThreatsList(const cAPhishExPhishingDetect& detect) const noexcept {
  if (!parent_) return;
  cInfectedObjectInfo info;
  if (ts::Failed(ot::helpers::DescribeUrl(info, Detection(detect)))) return;
  // This replaces the status DescribeUrl has just written, so it must come after that call.
  info.ObjectStatus = ot::helpers::kStatusPhishingThreat;
  info.ObjectHash = ot::helpers::UrlHash(as::StrView(detect.Url));
  ot::helpers::SendRecord(parent_, ts::kMsgClassThreatsListUpdate, info);
}

}  // namespace anti_phishing_facade
