// After a phishing check, whatever its verdict: every URL the anti-phishing session found is
// reported to the host, as a report event and as a threats-list update.
#pragma once

#include "plugin/legacy/mail/helpers/product_action_provider/anti_phishing_report_sender.h"
#include "sdk/tessel/object.h"
#include "sdk/yra/mail_session.h"

namespace anti_phishing_facade {

// Reads the session's results anew and sends both reports for each URL result in order, with
// the message's `object_pid`. A session that cannot give its results is traced through
// `parent` at level 350 and nothing is sent; a report that cannot be made is left out.
void UpdateAntiPhishingProductReports(const ReportSender& sender, hOBJECT parent, tDWORD object_pid,
                                      yra::IMailSession& session);

}  // namespace anti_phishing_facade
