/*
 * Drives UpdateAntiPhishingProductReports with scripted mail sessions and checks the reports and
 * trace lines that reach the fixture's host. Run loads a script into the factory, creates a
 * session, passes it to the update and releases it; the tests then read what the host recorded. A
 * URL result should give two reports, an event followed by a threats list update. The last test
 * takes these steps by hand, since it has to arrange a failure between creating the session and
 * running the update.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/yra/scripted_mail_session.h"
#include "host/yra/service_locator.h"
#include "plugin/legacy/mail/helpers/product_action_provider/anti_phishing_product_reports.h"
#include "plugin/legacy/mail/helpers/product_action_provider/url_hash.h"
#include "product_reports_fixture.h"

namespace product_reports_test {
namespace {

using anti_phishing_facade::ReportSender;
using anti_phishing_facade::UpdateAntiPhishingProductReports;
using Factory = host::ScriptedMailSessionFactory;

constexpr tDWORD kPid = 0x77;

class AntiPhishingProductReports : public ProductReportsTest {
 protected:
  // Runs the update over a fresh session of `script`; the session is released afterwards.
  void Run(Factory::Script script) {
    factory_.SetScript(std::move(script));
    yra::IMailSession* session = nullptr;
    // A failed ASSERT returns from Run alone; the calling test still goes on to its own checks.
    ASSERT_EQ(factory_.CreateSession(yra::kMailVerdictLevelCautious, {}, {}, &session), 0);
    UpdateAntiPhishingProductReports(ReportSender(parent_), parent_, kPid, *session);
    session->Release();
    // The update must leave the session's references balanced: one it took and did not give back
    // would show up here.
    EXPECT_EQ(factory_.SessionReferences(), 0u);
  }

  // Keeps only lines of exactly this level that belong to parent_, so traces of other levels or
  // objects cannot disturb a comparison.
  std::vector<std::string> Traces(tDWORD level) const {
    std::vector<std::string> out;
    for (const host::TraceLine& line : host_.Traces())
      if (line.level == level && line.object == parent_) out.push_back(line.text);
    return out;
  }

  Factory factory_{host_.Locator()};
};

TEST_F(AntiPhishingProductReports, EveryUrlResultIsReportedInOrder) {
  Factory::Script script;
  // Kind 7 sits between two kinds that pass through unchanged, which shows that turning it into 1
  // leaves its neighbours alone.
  script.url_results = {
      {"http://a.example/", 2}, {"http://b.example/", 7}, {"http://c.example/", 3}};
  Run(script);

  struct Want {
    std::u16string url;
    tDWORD kind;  // as reported: 2 and 3 pass on, anything else is 1
  };
  const Want wants[] = {
      {u"http://a.example/", 2}, {u"http://b.example/", 1}, {u"http://c.example/", 3}};
  const std::vector<LoggedReport> reports = Reports();
  // Three URLs give 6 reports. The loop reads up to index 2 * 2 + 1 = 5, so a shorter list has to
  // stop the test here.
  ASSERT_EQ(reports.size(), 2 * std::size(wants));
  for (size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE(Narrow(wants[i].url));
    const LoggedReport& event = reports[2 * i];
    const LoggedReport& update = reports[2 * i + 1];
    EXPECT_EQ(event.msg_class, ts::kMsgClassReportDetected);  // every finding is detected
    EXPECT_EQ(event.record_type, cAPhishExReportEvent::kTypeId);
    EXPECT_EQ(event.label, wants[i].url);
    EXPECT_EQ(event.process_id, kPid);
    EXPECT_EQ(event.status, 0x21u);
    EXPECT_EQ(event.report_kind, wants[i].kind);
    // Only kind 2 has a method of its own: the three URLs give 3, 1 and 1.
    EXPECT_EQ(event.method, wants[i].kind == 2 ? 3u : 1u);
    EXPECT_EQ(update.msg_class, ts::kMsgClassThreatsListUpdate);
    EXPECT_EQ(update.name, wants[i].url);
    EXPECT_EQ(update.process_id, kPid);
    EXPECT_EQ(update.hash, ot::helpers::UrlHash(wants[i].url));
  }
  EXPECT_EQ(Traces(500), std::vector<std::string>{
                             "as\tUpdateAntiPhishingProductReports: phishing urls count = 3, "
                             "sending report events & threats list update.."});
  const std::vector<Factory::Session> sessions = factory_.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // Exactly two recorded calls, the second being the read of the session info; a further call by
  // the update would change the count.
  ASSERT_EQ(sessions[0].calls.size(), 2u);
  EXPECT_EQ(sessions[0].calls[1].op, Factory::Op::kGetSessionInfo);
}

TEST_F(AntiPhishingProductReports, NoUrlResultsSendNothing) {
  Factory::Script script;
  // URLs were examined but none gave a result, and the examined count alone must cause neither a
  // report nor the level 500 trace.
  script.urls_examined = 4;
  Run(script);
  EXPECT_TRUE(host_.Messages().empty());
  EXPECT_TRUE(Traces(500).empty());
}

TEST_F(AntiPhishingProductReports, ResultsThatCannotBeReadAreTracedAndNothingIsSent) {
  Factory::Script script;
  script.url_results = {{"http://a.example/", 1}};
  // A result is scripted as well, so the lack of reports comes from the failed read and not from
  // an empty list.
  script.failures[Factory::Op::kGetSessionInfo] = ts::errUnspecified;
  Run(script);
  EXPECT_TRUE(host_.Messages().empty());
  EXPECT_EQ(Traces(350), std::vector<std::string>{"as\tUpdateAntiPhishingProductReports: "
                                                  "GetSessionInfo error, YRA err = 0x8000004b"});
}

TEST_F(AntiPhishingProductReports, AUrlThatCannotBeCopiedIsLeftOut) {
  Factory::Script script;
  script.url_results = {{"http://a.example/", 1}, {"http://b.example/", 1}};
  factory_.SetScript(script);
  yra::IMailSession* session = nullptr;
  ASSERT_EQ(factory_.CreateSession(yra::kMailVerdictLevelCautious, {}, {}, &session), 0);
  // Armed after CreateSession, so that the allocations made while setting up the session do not
  // use up the failure.
  HostFixture::Heap().FailNthAllocation(1);  // the host string of the first URL
  UpdateAntiPhishingProductReports(ReportSender(parent_), parent_, kPid, *session);
  session->Release();
  const std::vector<LoggedReport> reports = Reports();
  // Both reports of the first URL are gone and the pair of the second is complete: one failed copy
  // must not end the loop.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].label, u"http://b.example/");
  EXPECT_EQ(reports[1].name, u"http://b.example/");
}

}  // namespace
}  // namespace product_reports_test
