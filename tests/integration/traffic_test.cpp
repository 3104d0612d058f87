#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/components/scripted_mail_client.h"
#include "plugin/records/ask_plugin.h"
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

  // 1: "I have it". The question names the message's mail client and protocol, and the
  // plug-ins the settings allow.
  cAntispamAskPlugin asked;
  client.SetAnswer([&](const host::ScriptedMailClient::Question&, const void* record) {
    asked.Assign(*static_cast<const cSerializable*>(record), true, false);
    return ts::kFalse;
  });
  EXPECT_EQ(CheckFromTraffic(OpenImapMessage(), params), 0);
  EXPECT_EQ(script.checks, 0);
  EXPECT_TRUE(
      Traced("as\tAnti-spam Task: (check on-traffic) plugin's response received, skipping"));
  ASSERT_EQ(client.Questions().size(), 1u);
  EXPECT_EQ(client.Questions()[0].record_type, 0x9C550C00u);
  EXPECT_EQ(asked.MailerPid, 4242u);
  EXPECT_EQ(asked.ProtocolType, 3u);
  EXPECT_EQ(asked.PluginMask, cAntispamSettings().CheckExternalPluginMessages);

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

// The host may close the task while a message callback still runs on another thread: the
// closing waits for it, and the message is checked in full.
TEST_F(TrafficFlow, ClosingWaitsForAMessageInFlight) {
  StartTask();
  script.rating = 0.95;
  host::ScriptedMailClient client(host);
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool released = false;
  client.SetAnswer([&](const host::ScriptedMailClient::Question&, const void*) {
    std::unique_lock lock(mutex);
    asked = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return ts::kOk;  // no plug-in has it: the task checks the message itself
  });

  hOBJECT message = OpenImapMessage();
  std::atomic<tERROR> answer{ts::errUnexpected};
  std::thread in_flight([&] {
    cMCProcessParams params;
    answer = CheckFromTraffic(message, params);
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked; });
  }
  std::thread closing([&] { sys->CloseObject(task); });
  // Once the task has let go of its subscriptions it is closing; give it the time to finish
  // if it did not wait.
  for (;;) {
    bool subscribed = false;
    for (const auto& h : host.Handlers()) subscribed |= h.handler == task;
    if (!subscribed) break;
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  in_flight.join();
  closing.join();
  task = nullptr;

  EXPECT_EQ(answer, 0);
  EXPECT_EQ(script.checks, 1);
  EXPECT_EQ(Reports().size(), 1u);
}

}  // namespace
}  // namespace integration_test
