// The anti-phishing report sender: tells the host about each URL an anti-phishing session
// found, as a report event and as a threats-list update. Reports are a courtesy to the host:
// one that cannot be built or is refused is dropped and nothing is answered. The sender holds
// only the host object it reports through, keeps no state between calls and takes no lock.
#pragma once

#include "plugin/records/report_records.h"
#include "sdk/tessel/object.h"

namespace anti_phishing_facade {

class ReportSender {
 public:
  // Without a parent the sender drops every report.
  explicit ReportSender(hOBJECT parent) : parent_(parent) {}

  hOBJECT Parent() const { return parent_; }

  void SendReportEvent(const cAPhishExPhishingDetect& detect) const noexcept;
  void UpdateThreatsList(const cAPhishExPhishingDetect& detect) const noexcept;

 private:
  hOBJECT parent_;
};

}  // namespace anti_phishing_facade
