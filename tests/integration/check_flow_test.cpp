/*
 * Runs complete checks through the plug-in's task, with an engine whose answers come from the
 * fixture's script. A test starts the task, sets the rating, opens a message and sends it with
 * Check; the outcome is then read in three places: the process words, the reports the listener
 * collected, and the bytes flushed to the stream. The script and the reports are shared by all
 * checks of a test and accumulate, so counts cover everything since the test began. The task has
 * to be started before the first Check.
 */
#include <gtest/gtest.h>

#include <thread>

#include "plugin/task/task.h"
#include "tests/integration/integration_fixture.h"

namespace integration_test {
namespace {

// Headers a check may add or change. They are removed from both the flushed and the original
// message, so that what remains can be compared byte for byte.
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
  // The third word carries the engine's reason, here the 7 set in the script.
  EXPECT_EQ(params.ProcessWord3, 7u);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].verdict, 2);
  EXPECT_EQ(reports[0].reason, 7);
  EXPECT_EQ(reports[0].is_training, 0u);
  EXPECT_DOUBLE_EQ(reports[0].rating, 0.95);
  // The report has the subject as it was received, without the prefix written into the message
  // below.
  EXPECT_EQ(reports[0].subject, u"You have won 1,000,000 credits");

  // The test never calls Flush itself: the check must have written the message back before it
  // returned.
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
    // Reports pile up over the cases, so the last one belongs to the message just checked.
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

  // The marked bytes go into a new stream, so nothing but the header can tell the plug-in about
  // the earlier check. As OpenMessage is not used, the incoming flag has to be set here and the
  // stream closed at the end.
  hOBJECT again = nullptr;
  ASSERT_EQ(host::MessageStream::Create(host, root, marked, &again), 0);
  sys->SetBool(again, *host.CustomPropertyId("MESSAGE_IS_INCOMING"), 1);
  cMCProcessParams second;
  ASSERT_EQ(Check(again, second), 0);
  EXPECT_EQ(second.ProcessWord2, 0x41u);  // taken from the header
  EXPECT_EQ(script.checks, 1);            // the engine saw the message once
  EXPECT_EQ(Reports().size(), 1u);        // and only the first check was reported
  // No value means that nothing was written back: the header already there is neither repeated nor
  // rewritten.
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
  // The host shows such a message with CRLF to its readers, so a single CR here would mean that
  // the presented form had leaked into the stored one.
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
  // One count covers both requests above: neither the unknown source nor the outgoing message
  // reached the engine.
  EXPECT_EQ(script.checks, 0);
  EXPECT_TRUE(Reports().empty());

  // A request without a message object is acknowledged and does nothing else.
  EXPECT_EQ(sys->SendMsg(root, ot::antispam::kMsgCheckMessage, 1, nullptr, &params, TS_MSG_RECORD),
            ts::kFalse);
  EXPECT_EQ(script.checks, 0);

  // A message only to be checked is checked and marked, but not reported.
  hOBJECT check_only = OpenMessage("integration/prize.eml", true, /*check_only=*/1);
  EXPECT_EQ(Check(check_only, params), 0);
  // The count is cumulative, so 1 also confirms that the three requests before this one added
  // nothing.
  EXPECT_EQ(script.checks, 1);
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(host::MessageStream::Of(check_only)->Flushed().has_value());
}

TEST_F(CheckFlow, MalformedMessagesAreCheckedWithoutHarm) {
  // The text begins with a NUL byte, so the string below has to be built with an explicit length;
  // a plain conversion would give an empty string. The 1 taken off sizeof is the terminator the
  // compiler appends.
  static constexpr char kBinary[] = "\x00\x01\xff\xfe binary\r\n\r\nbody";
  StartTask();
  script.rating = 0.95;
  // A message the host parses is checked, marked and reported; one it cannot parse has no
  // view to check, and is left alone without a report.
  const struct {
    const char* name;
    std::string bytes;
    bool checked;
  } cases[] = {
      {"empty", "", true},
      {"no separator", "Subject: only headers\r\nFrom: a@b.example\r\n", true},
      {"binary", std::string(kBinary, sizeof kBinary - 1), true},
      {"broken encoded word", "Subject: =?UTF-8?B?####?=\r\n\r\nbody\r\n", true},
      {"long header", "Subject: " + std::string(70000, 'x') + "\r\n\r\nbody\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hOBJECT message = nullptr;
    ASSERT_EQ(host::MessageStream::Create(host, root, c.bytes, &message), 0);
    sys->SetBool(message, *host.CustomPropertyId("MESSAGE_IS_INCOMING"), 1);
    // Counters are read before each check and compared as differences, because earlier rows have
    // already raised them.
    const int checks = script.checks;
    const size_t reports = Reports().size();
    cMCProcessParams params;
    EXPECT_EQ(Check(message, params), 0);
    EXPECT_EQ(script.checks - checks, c.checked ? 1 : 0);
    EXPECT_EQ(Reports().size() - reports, c.checked ? 1u : 0u);
    // The words start from a fresh params object in each row, so a flag value cannot be carried
    // over from the row before.
    EXPECT_EQ(params.ProcessWord2, c.checked ? 0x41u : 0u);
    const auto flushed = host::MessageStream::Of(message)->Flushed();
    EXPECT_EQ(flushed.has_value(), c.checked);
    if (flushed) {
      EXPECT_EQ(HeaderValue(*flushed, "X-SpamFlt-Status"), "Spam");
    }
    sys->CloseObject(message);
  }
}

// A verdict found in a message is trusted only when it can hurt its sender: a sender who
// writes "Not Detected" into spam has it checked like any other message.
TEST_F(CheckFlow, AForgedCleanVerdictIsCheckedInFull) {
  StartTask();
  script.rating = 0.95;
  std::string forged = Fixture("integration/prize.eml");
  // Puts the forged header on the second line, straight after the first line end. This relies on
  // the fixture having CRLF line ends and a first header that is not folded, since otherwise the
  // insertion would split it.
  forged.insert(forged.find("\r\n") + 2, "X-SpamFlt-Status: Not Detected\r\n");
  hOBJECT message = nullptr;
  ASSERT_EQ(host::MessageStream::Create(host, root, forged, &message), 0);
  sys->SetBool(message, *host.CustomPropertyId("MESSAGE_IS_INCOMING"), 1);
  cMCProcessParams params;
  ASSERT_EQ(Check(message, params), 0);
  EXPECT_EQ(script.checks, 1);
  EXPECT_EQ(params.ProcessWord2, 0x41u);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].verdict, 2);
  const auto flushed = host::MessageStream::Of(message)->Flushed();
  ASSERT_TRUE(flushed.has_value());
  // HeaderValue returns the first header of that name, so the forged line can no longer stand
  // ahead of the real verdict.
  EXPECT_EQ(HeaderValue(*flushed, "X-SpamFlt-Status"), "Spam");
  sys->CloseObject(message);
}

// Outgoing mail, while every message is checked, goes to training as not spam instead of to
// the check, and the training is reported as a clean verdict.
TEST_F(CheckFlow, OutgoingMailIsTrainedNotChecked) {
  cAntispamSettings settings;
  // With the default of checking incoming mail only, an outgoing message is skipped altogether;
  // clearing this is what sends it to training.
  settings.CheckIncomingMessagesOnly = 0;
  StartTask(settings);
  script.rating = 0.95;
  hOBJECT outgoing = OpenMessage("integration/prize.eml", /*incoming=*/false);
  cMCProcessParams params;
  EXPECT_EQ(Check(outgoing, params), 0);
  EXPECT_EQ(script.checks, 0);
  // Exactly one training call, with action 1.
  EXPECT_EQ(script.Trained(), std::vector<int32_t>{1});
  EXPECT_EQ(params.ProcessWord2, 0u);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].is_training, 1u);
  EXPECT_EQ(reports[0].verdict, 0);
  EXPECT_EQ(reports[0].subject, u"You have won 1,000,000 credits");
  // Training does not mark the message.
  EXPECT_FALSE(host::MessageStream::Of(outgoing)->Flushed().has_value());
}

// Settings the filter refuses are not taken, and checking goes on with the settings before.
TEST_F(CheckFlow, RefusedSettingsLeaveTheCheckingOn) {
  StartTask();
  script.rating = 0.95;
  // From now on the scripted engine's Init fails for settings whose SpamLevelHigh is 13. The
  // settings already taken by StartTask are not affected.
  script.refused_spam_level = 13;
  cAntispamSettings refused;
  refused.SpamLevelHigh = 13;
  // Method 0 of the task takes settings. The caller sees errObjectNotCreated and not the
  // errNotFound that the engine returned.
  EXPECT_EQ(host.CallMethod(task, 0, static_cast<const cSerializable*>(&refused)),
            ts::errObjectNotCreated);
  bool traced = false;
  for (const auto& line : Traces())
    traced |= line.level == 300 && line.text.find("refused the settings") != std::string::npos;
  // The refusal must also be traced, at level 300, besides being returned.
  EXPECT_TRUE(traced);

  hOBJECT message = OpenMessage("integration/prize.eml");
  cMCProcessParams params;
  ASSERT_EQ(Check(message, params), 0);
  // The check still works after the refusal, and the engine saw the message exactly once.
  EXPECT_EQ(script.checks, 1);
  EXPECT_EQ(params.ProcessWord2, 0x41u);
  EXPECT_EQ(Reports().size(), 1u);
}

// Four threads check 16 messages each while a fifth replaces the settings 20 times. Every one of
// the 64 messages must be checked once, be found spam and be reported, whichever settings are in
// force at that moment.
TEST_F(CheckFlow, ConcurrentChecksWhileSettingsChange) {
  StartTask();
  script.rating = 0.95;
  constexpr int kThreads = 4;
  constexpr int kChecksEach = 16;
  // All messages are opened before any thread starts, since OpenMessage appends to the fixture's
  // list without a lock.
  std::vector<hOBJECT> messages;
  for (int i = 0; i < kThreads * kChecksEach; ++i)
    messages.push_back(OpenMessage("integration/prize.eml"));
  std::atomic<int> failures{0};
  std::atomic<int> checked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value, as the loop goes on changing its own copy while the
    // threads run. It gives each thread its own slice: thread 2 handles messages 32 to 47.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChecksEach; ++i) {
        cMCProcessParams params;
        if (Check(messages[t * kChecksEach + i], params) != 0) ++failures;
        // A settings change never leaves a message unchecked.
        if (params.ProcessWord2 == 0x41) {
          ++checked;
        } else {
          ++failures;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      cAntispamSettings settings;
      // Runs from 50 to 69, so the lower threshold moves but stays below the rating of 95.
      settings.SpamLevelLow = 50 + i;  // never above the rating: verdicts stay spam
      if (host.CallMethod(task, 0, static_cast<const cSerializable*>(&settings)) != 0) ++failures;
    }
  });
  // The totals are final only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(checked, kThreads * kChecksEach);
  // Equal counts rule out both a message checked twice and one passed without the engine.
  EXPECT_EQ(script.checks, checked);
  EXPECT_EQ(Reports().size(), static_cast<size_t>(checked));
}

}  // namespace
}  // namespace integration_test
