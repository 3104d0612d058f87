#include <gtest/gtest.h>

#include <thread>

#include "plugin/task/task.h"
#include "tests/integration/integration_fixture.h"

namespace integration_test {
namespace {

const std::vector<std::string> kMarked = {"Subject", "X-SpamFlt-Status", "X-QIVFlt-Status"};

class CheckFlow : public IntegrationTest {};

TEST_F(CheckFlow, SpamIsMarkedReportedAndEveryOtherByteKept) {
  StartTask();
  script.rating = 0.95;
  script.reason = 7;
  hOBJECT message = OpenMessage("integration/prize.eml");
  cMCProcessParams params;
  params.ProcessWord1 = 0;
  ASSERT_EQ(Check(message, params), 0);

  EXPECT_EQ(params.ProcessWord2, 0x41u);
  EXPECT_EQ(params.ProcessWord3, 7u);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].verdict, 2);
  EXPECT_EQ(reports[0].reason, 7);
  EXPECT_EQ(reports[0].is_training, 0u);
  EXPECT_DOUBLE_EQ(reports[0].rating, 0.95);
  EXPECT_EQ(reports[0].subject, u"You have won 1,000,000 credits");

  const std::optional<std::string> flushed = host::MessageStream::Of(message)->Flushed();
  ASSERT_TRUE(flushed.has_value());
  EXPECT_EQ(HeaderValue(*flushed, "X-SpamFlt-Status"), "Spam");
  EXPECT_EQ(HeaderValue(*flushed, "X-QIVFlt-Status"), "Rated by the scripted engine");
  EXPECT_EQ(HeaderValue(*flushed, "Subject"), "[!! SPAM]  You have won 1,000,000 credits");
  const std::string original = Fixture("integration/prize.eml");
  EXPECT_EQ(WithoutHeaders(*flushed, kMarked), WithoutHeaders(original, kMarked));
}

TEST_F(CheckFlow, RatingsAtTheThresholdsGiveTheirVerdicts) {
  StartTask();  // probable spam from 60, spam from 90
  const struct {
    double rating;
    tDWORD flags;
    int32_t verdict;
    const char* status;
    const char* subject;
  } cases[] = {
      {0.90, 0x41, 2, "Spam", "[!! SPAM]  You have won 1,000,000 credits"},
      {0.60, 0x81, 1, "Probable Spam", "[?? Probable Spam]  You have won 1,000,000 credits"},
      {0.59, 0x01, 0, "Not Detected", "You have won 1,000,000 credits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rating);
    script.rating = c.rating;
    hOBJECT message = OpenMessage("integration/prize.eml");
    cMCProcessParams params;
    ASSERT_EQ(Check(message, params), 0);
    EXPECT_EQ(params.ProcessWord2, c.flags);
    ASSERT_FALSE(Reports().empty());
    EXPECT_EQ(Reports().back().verdict, c.verdict);
    const auto flushed = host::MessageStream::Of(message)->Flushed();
    ASSERT_TRUE(flushed.has_value());
    EXPECT_EQ(HeaderValue(*flushed, "X-SpamFlt-Status"), c.status);
    EXPECT_EQ(HeaderValue(*flushed, "Subject"), c.subject);
  }
}

TEST_F(CheckFlow, MarkedMessageHandedOverAgainIsNotCheckedTwice) {
  StartTask();
  script.rating = 0.95;
  hOBJECT first = OpenMessage("integration/prize.eml");
  cMCProcessParams params;
  ASSERT_EQ(Check(first, params), 0);
  const std::string marked = *host::MessageStream::Of(first)->Flushed();

  hOBJECT again = nullptr;
  ASSERT_EQ(host::MessageStream::Create(host, root, marked, &again), 0);
  sys->SetBool(again, *host.CustomPropertyId("MESSAGE_IS_INCOMING"), 1);
  cMCProcessParams second;
  ASSERT_EQ(Check(again, second), 0);
  EXPECT_EQ(second.ProcessWord2, 0x41u);  // taken from the header
  EXPECT_EQ(script.checks, 1);            // the engine saw the message once
  EXPECT_EQ(Reports().size(), 1u);        // and only the first check was reported
  EXPECT_FALSE(host::MessageStream::Of(again)->Flushed().has_value());
  sys->CloseObject(again);
}

TEST_F(CheckFlow, BareLineEndsStayBare) {
  StartTask();
  script.rating = 0.95;
  hOBJECT message = OpenMessage("integration/meeting_lf.eml");
  cMCProcessParams params;
  ASSERT_EQ(Check(message, params), 0);
  const auto flushed = host::MessageStream::Of(message)->Flushed();
  ASSERT_TRUE(flushed.has_value());
  EXPECT_EQ(flushed->find('\r'), std::string::npos);
  EXPECT_EQ(HeaderValue(*flushed, "X-SpamFlt-Status"), "Spam");
  EXPECT_EQ(WithoutHeaders(*flushed, kMarked),
            WithoutHeaders(Fixture("integration/meeting_lf.eml"), kMarked));
}

TEST_F(CheckFlow, RequestsTheSettingsRuleOutAreSkipped) {
  StartTask();
  script.rating = 0.95;
  cMCProcessParams params;

  // Source kind 0 is no mail-client plug-in the settings allow.
  hOBJECT message = OpenMessage("integration/prize.eml");
  EXPECT_EQ(Check(message, params, 0), 0);
  // Outgoing mail while only incoming mail is checked.
  hOBJECT outgoing = OpenMessage("integration/prize.eml", /*incoming=*/false);
  EXPECT_EQ(Check(outgoing, params), 0);
  EXPECT_EQ(script.checks, 0);
  EXPECT_TRUE(Reports().empty());

  // A request without a message object is acknowledged and does nothing else.
  EXPECT_EQ(sys->SendMsg(root, ot::antispam::kMsgCheckMessage, 1, nullptr, &params, TS_MSG_RECORD),
            ts::kFalse);
  EXPECT_EQ(script.checks, 0);

  // A message only to be checked is checked and marked, but not reported.
  hOBJECT check_only = OpenMessage("integration/prize.eml", true, /*check_only=*/1);
  EXPECT_EQ(Check(check_only, params), 0);
  EXPECT_EQ(script.checks, 1);
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(host::MessageStream::Of(check_only)->Flushed().has_value());
}

TEST_F(CheckFlow, MalformedMessagesAreCheckedWithoutHarm) {
  static constexpr char kBinary[] = "\x00\x01\xff\xfe binary\r\n\r\nbody";
  StartTask();
  script.rating = 0.95;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no separator", "Subject: only headers\r\nFrom: a@b.example\r\n"},
      {"binary", std::string(kBinary, sizeof kBinary - 1)},
      {"broken encoded word", "Subject: =?UTF-8?B?####?=\r\n\r\nbody\r\n"},
      {"long header", "Subject: " + std::string(70000, 'x') + "\r\n\r\nbody\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hOBJECT message = nullptr;
    ASSERT_EQ(host::MessageStream::Create(host, root, c.bytes, &message), 0);
    sys->SetBool(message, *host.CustomPropertyId("MESSAGE_IS_INCOMING"), 1);
    cMCProcessParams params;
    EXPECT_GE(Check(message, params), 0);
    const auto flushed = host::MessageStream::Of(message)->Flushed();
    if (flushed) {
      EXPECT_EQ(HeaderValue(*flushed, "X-SpamFlt-Status"), "Spam");
    }
    sys->CloseObject(message);
  }
}

TEST_F(CheckFlow, ConcurrentChecksWhileSettingsChange) {
  StartTask();
  script.rating = 0.95;
  constexpr int kThreads = 4;
  constexpr int kChecksEach = 8;
  std::vector<hOBJECT> messages;
  for (int i = 0; i < kThreads * kChecksEach; ++i)
    messages.push_back(OpenMessage("integration/prize.eml"));
  std::atomic<int> failures{0};
  std::atomic<int> checked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChecksEach; ++i) {
        cMCProcessParams params;
        if (Check(messages[t * kChecksEach + i], params) != 0) ++failures;
        // A settings change restarts the task, which is not running for that moment: a
        // message arriving then is left alone. Anything else is checked in full.
        if (params.ProcessWord2 == 0x41) {
          ++checked;
        } else if (params.ProcessWord2 != 0) {
          ++failures;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) {
      cAntispamSettings settings;
      settings.SpamLevelLow = 50 + i;  // never above the rating: verdicts stay spam
      if (host.CallMethod(task, 0, static_cast<const cSerializable*>(&settings)) != 0) ++failures;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(checked, 0);
  EXPECT_EQ(script.checks, checked);
  EXPECT_EQ(Reports().size(), static_cast<size_t>(checked));
}

}  // namespace
}  // namespace integration_test
