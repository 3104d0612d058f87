#include <gtest/gtest.h>

#include "host/components/scripted_mail_client.h"
#include "plugin/task/task.h"
#include "tests/integration/integration_fixture.h"

namespace integration_test {
namespace {

// Messages of the traffic check come from an object of this plug-in (its own protocollers).
class TrafficFlow : public IntegrationTest {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    ASSERT_EQ(sys->CreateObject(root, &protocoller_, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
  }
  void TearDown() override {
    sys->CloseObject(protocoller_);
    IntegrationTest::TearDown();
  }

  hOBJECT OpenImapMessage() {
    hOBJECT message = OpenMessage("integration/prize.eml");
    sys->SetNumber(message, *host.CustomPropertyId("PROTOCOL_TYPE"), 3);
    return message;
  }

  tERROR CheckFromTraffic(hOBJECT message, cMCProcessParams& params) {
    return sys->SendMsg(protocoller_, ot::antispam::kMsgCheckTrafficMessage, 0, message, &params,
                        TS_MSG_RECORD);
  }

  bool Traced(const std::string& text) const {
    for (const auto& line : Traces())
      if (line.text == text) return true;
    return false;
  }

 private:
  hOBJECT protocoller_ = nullptr;
};

TEST_F(TrafficFlow, TrafficMessagesAreSkippedWhenTheTrafficCheckIsOff) {
  cAntispamSettings settings;
  settings.CheckTrafficMonitorMessages = 0;  // mail-client plug-ins are still allowed
  StartTask(settings);
  script.rating = 0.95;
  cMCProcessParams params;
  EXPECT_EQ(CheckFromTraffic(OpenImapMessage(), params), 0);
  EXPECT_EQ(script.checks, 0);
  EXPECT_TRUE(
      Traced("as\tAnti-spam Task: CheckTrafficMonitorMessages = 0, "
             "CheckExternalPluginMessages = 0, skipping message"));
}

TEST_F(TrafficFlow, AnsweringMailClientTakesTheMessageOver) {
  StartTask();
  script.rating = 0.95;
  host::ScriptedMailClient client(host);
  cMCProcessParams params;

  client.SetAnswer(ts::kFalse);  // 1: "I have it"
  EXPECT_EQ(CheckFromTraffic(OpenImapMessage(), params), 0);
  EXPECT_EQ(script.checks, 0);
  EXPECT_TRUE(
      Traced("as\tAnti-spam Task: (check on-traffic) plugin's response received, skipping"));
  ASSERT_EQ(client.Questions().size(), 1u);
  EXPECT_EQ(client.Questions()[0].record_type, 0x9C550C00u);

  client.SetAnswer(ts::kOk);
  EXPECT_EQ(CheckFromTraffic(OpenImapMessage(), params), 0);
  EXPECT_EQ(script.checks, 1);
  EXPECT_TRUE(
      Traced("as\tAnti-spam Task: (check on-traffic) plugin's response is not received, checking"));
  EXPECT_EQ(Reports().size(), 1u);

  // Only IMAP traffic is asked about.
  hOBJECT pop3 = OpenMessage("integration/prize.eml");
  sys->SetNumber(pop3, *host.CustomPropertyId("PROTOCOL_TYPE"), 2);
  EXPECT_EQ(CheckFromTraffic(pop3, params), 0);
  EXPECT_EQ(client.Questions().size(), 2u);
  EXPECT_EQ(script.checks, 2);
}

}  // namespace
}  // namespace integration_test
