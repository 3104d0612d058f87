/*
 * Feeds hand-filled findings to ReportSender and checks the two reports made of them, the event
 * and the threats list update. A table covers the kind and detected values, another test compares
 * URL hashes with those of ProductActionProvider, and the rest cover a host time of zero and
 * reports that cannot be built or sent. Expectations go by position in Reports, so the order in
 * which a test calls the senders matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugin/legacy/mail/helpers/product_action_provider/anti_malware_product_action_provider.h"
#include "plugin/legacy/mail/helpers/product_action_provider/anti_phishing_report_sender.h"
#include "plugin/legacy/mail/helpers/product_action_provider/url_hash.h"
#include "product_reports_fixture.h"

namespace product_reports_test {
namespace {

using anti_phishing_facade::ReportSender;

constexpr tDWORD kPid = 0x3039;

class AntiPhishingSender : public ProductReportsTest {
 protected:
  // Records are not copied as objects, so a finding is filled in place.
  static void Fill(cAPhishExPhishingDetect& detect, const char* url, tDWORD kind, tDWORD detected) {
    EXPECT_EQ(as::StrAssign(detect.Url, url), 0);
    detect.PhishingKind = kind;
    detect.Detected = detected;
  }
};

TEST_F(AntiPhishingSender, ReportEventAndThreatsListUpdateOfEachFinding) {
  // The first two fields go into the finding, the others are what its reports must carry. method
  // and verdict hold for both reports; status, answer, report_kind and msg_class describe the
  // event alone.
  struct Row {
    tDWORD kind;
    tDWORD detected;
    tDWORD status;
    tDWORD method;
    tDWORD verdict;
    tDWORD answer;  // ask words 1 and 5
    tDWORD report_kind;
    tDWORD msg_class;
  };
  // Kind 2 alone changes method and verdict, to 3 and 2; kind 0 alone changes status and answer,
  // to 0x22 and 0x10. Kinds 1 to 3 keep their number as report_kind, while 0 and 9 become 1.
  // detected decides the message class and nothing else, as the two rows of kind 2 show.
  const Row rows[] = {
      {1, 1, 0x21, 1, 1, 0x20, 1, ts::kMsgClassReportDetected},
      {2, 1, 0x21, 3, 2, 0x20, 2, ts::kMsgClassReportDetected},
      {3, 1, 0x21, 1, 1, 0x20, 3, ts::kMsgClassReportDetected},
      {9, 1, 0x21, 1, 1, 0x20, 1, ts::kMsgClassReportDetected},
      {0, 1, 0x22, 1, 1, 0x10, 1, ts::kMsgClassReportDetected},
      {2, 0, 0x21, 3, 2, 0x20, 2, ts::kMsgClassReportNotDetected},
      {0, 0, 0x22, 1, 1, 0x10, 1, ts::kMsgClassReportNotDetected},
  };
  const ReportSender sender(parent_);
  for (const Row& row : rows) {
    SCOPED_TRACE("kind " + std::to_string(row.kind) + ", detected " + std::to_string(row.detected));
    // Messages pile up across rows otherwise, and the count of 2 below would fail from the second
    // row on.
    host_.ClearMessages();
    cAPhishExPhishingDetect detect(kPid);
    Fill(detect, "http://bank.example.net/login", row.kind, row.detected);
    sender.SendReportEvent(detect);
    sender.UpdateThreatsList(detect);

    const std::vector<LoggedReport> reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    // Whole records are compared, so a field not set here must match what Expected fills in.
    LoggedReport event =
        Expected(row.msg_class, cAPhishExReportEvent::kTypeId, kPid, detect.Url.view());
    event.status = row.status;
    event.source = 70;
    event.method = row.method;
    event.verdict = row.verdict;
    event.action = 4;
    event.ask = AskWords(row.answer);
    event.report_kind = row.report_kind;
    EXPECT_EQ(reports[0], event);

    LoggedReport update = Expected(ts::kMsgClassThreatsListUpdate, cInfectedObjectInfo::kTypeId,
                                   kPid, detect.Url.view());
    // The same for every row, whereas the event's status follows the kind.
    update.status = 4;
    update.source = 70;
    update.method = row.method;
    update.verdict = row.verdict;
    update.action = 1;  // the default: an update names no action
    update.hash = ot::helpers::UrlHash(detect.Url.view());
    EXPECT_EQ(reports[1], update);
  }
}

TEST_F(AntiPhishingSender, BothSendersGiveTheSameUrlTheSameHash) {
  const ReportSender sender(parent_);
  const ot::anti_malware::ProductActionProvider provider(parent_);
  cAPhishExPhishingDetect detect(kPid), other(kPid);
  Fill(detect, "http://example.com/", 1, 1);
  Fill(other, "http://example.com/x", 1, 1);
  sender.UpdateThreatsList(detect);
  // The provider is given a URL and a process id instead of a finding, yet has to arrive at the
  // same hash.
  provider.UpdateThreatsList(detect.Url, kPid);
  sender.UpdateThreatsList(other);

  const std::vector<LoggedReport> reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  // The literal pins the hash itself: if the hash function changed, the two senders could still
  // agree with each other and only this check would notice.
  EXPECT_EQ(reports[0].hash, 0x2c281f3df7b74127ull);
  EXPECT_EQ(reports[1].hash, reports[0].hash);
  EXPECT_NE(reports[2].hash, reports[0].hash);
}

TEST_F(AntiPhishingSender, DetectTimeOfAHostTimeOfZeroIsZero) {
  // Set before either report is sent; a conversion that added an offset to zero would give a
  // nonzero time.
  host_.faults().fixed_time = 0;
  const ReportSender sender(parent_);
  cAPhishExPhishingDetect detect(kPid);
  Fill(detect, "http://a.example/", 1, 1);
  sender.SendReportEvent(detect);
  sender.UpdateThreatsList(detect);
  const std::vector<LoggedReport> reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].time, 0u);
  EXPECT_EQ(reports[1].time, 0u);
}

TEST_F(AntiPhishingSender, RefusedOrUnbuildableReportsAreDropped) {
  const ReportSender sender(parent_);
  cAPhishExPhishingDetect detect(kPid);
  Fill(detect, "http://a.example/", 2, 1);
  host_.faults().fail_send[ts::kMsgClassReportDetected] = ts::errAccessDenied;
  host_.faults().fail_send[ts::kMsgClassThreatsListUpdate] = ts::errAccessDenied;
  sender.SendReportEvent(detect);
  sender.UpdateThreatsList(detect);
  // A refused message is still recorded, so 2 shows that both sends were attempted.
  EXPECT_EQ(host_.Messages().size(), 2u);  // refused by the host, and nothing raised

  host_.ClearMessages();
  // A report that cannot be built must not reach the host at all, so the expected count is 0 here
  // where the refusals above gave 2.
  HostFixture::Heap().FailAllFrom(1);
  sender.SendReportEvent(detect);
  sender.UpdateThreatsList(detect);
  // Lifted before the check, so that it and the sends after it run with a working heap.
  HostFixture::Heap().ClearFaults();
  EXPECT_TRUE(host_.Messages().empty());

  // Allocation works again and the messages are empty at this point, so the null parent alone
  // accounts for the silence.
  const ReportSender orphan(nullptr);
  orphan.SendReportEvent(detect);
  orphan.UpdateThreatsList(detect);
  EXPECT_TRUE(host_.Messages().empty());
}

}  // namespace
}  // namespace product_reports_test
