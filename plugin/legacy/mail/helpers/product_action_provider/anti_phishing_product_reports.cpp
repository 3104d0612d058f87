/*
 * Turns the URL results of an anti-phishing session into host reports. Each result becomes a
 * detection record, which is handed to the sender twice, first as a report event and then as a
 * threats-list update. The sender answers nothing, so a report that gets lost does not hold up the
 * remaining URLs.
 */
#include "plugin/legacy/mail/helpers/product_action_provider/anti_phishing_product_reports.h"

#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/trace.h"
#include "sdk/tessel/result_codes.h"

namespace anti_phishing_facade {
namespace {

// Heuristic and cloud kinds pass unchanged; every other value, including one not known here, is
// reported as deterministic.
tDWORD PhishingKind(uint8_t kind) {
  return kind == yra::kMailDetectHeuristic || kind == yra::kMailDetectCloud
             ? kind
             : yra::kMailDetectDeterministic;
}

}  // namespace

void UpdateAntiPhishingProductReports(const ReportSender& sender, hOBJECT parent, tDWORD object_pid,
                                      yra::IMailSession& session) {
  yra::MailSessionResults results;
  if (const yra::result_t err = session.GetSessionInfo(&results); ts::Failed(err)) {
    as::Trace(parent, as::kTraceWarning,
              AS_MARKED("as\tUpdateAntiPhishingProductReports: GetSessionInfo error, YRA err = "
                        "0x%08x"),
              static_cast<unsigned>(err));
    return;
  }
  if (results.urls.empty()) return;
  as::Trace(parent, as::kTraceDetail,
            AS_MARKED("as\tUpdateAntiPhishingProductReports: phishing urls count = %d, sending "
                      "report events & threats list update.."),
            static_cast<int>(results.urls.size()));
  for (const yra::MailUrlResult& result : results.urls) {
    cAPhishExPhishingDetect detect(object_pid);
    // A result without a URL, or one that cannot be had as host text, would give reports that
    // name nothing.
    if (!result.url || ts::Failed(as::StrAssign(detect.Url, result.url, ts::cpAnsi))) continue;
    detect.PhishingKind = PhishingKind(result.kind);
    // The sender picks the message class by this field: with 1 the event goes out as
    // kMsgClassReportDetected.
    detect.Detected = 1;
    sender.SendReportEvent(detect);
    sender.UpdateThreatsList(detect);
  }
}

}  // namespace anti_phishing_facade
