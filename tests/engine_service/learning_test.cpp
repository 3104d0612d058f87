// Learning through the service's host-side slots (as spamflt's training does it) turns the
// checks through the plug-in around.
#include "tests/engine_service/engine_service_fixture.h"

namespace engine_service_test {
namespace {

using Learning = EngineServiceTest;

// A sales letter that no rule recognises: it needs the model.
std::string Pitch(const std::string& product) {
  return Mail({"Subject: Quality " + product + " for your office",
               "From: Sales Desk <desk@supplies.example>"},
              "Hello,\n\nwe supply quality " + product +
                  " to offices across the region. Our catalogue lists toner, paper, folders "
                  "and ergonomic chairs at wholesale prices. Reply with your office size and "
                  "we send a quotation.\n\nSales Desk\n");
}

std::string Letter(const std::string& topic) {
  return Mail({"Subject: " + topic},
              "Hi Bob,\n\nabout " + topic +
                  ": I moved the review to Thursday, the draft is in the shared folder and "
                  "Carol will bring the figures. Let me know if the time works for you.\n\n"
                  "Alice\n");
}

TEST_F(Learning, LearningTurnsAMissedSpamAroundAndBack) {
  const std::string missed = Pitch("toner cartridges");
  ASSERT_EQ(Check(missed).verdict, 0);

  for (const char* topic : {"the budget review", "the new intern", "the offsite agenda"})
    ASSERT_EQ(Learn(Letter(topic), false), 0);
  ASSERT_EQ(Learn(Pitch("printer paper"), true), 0);
  ASSERT_EQ(Learn(missed, true), 0);

  const Outcome caught = Check(missed);
  EXPECT_EQ(caught.verdict, 2) << caught.Status();
  // The classifier names the tokens that weighed most.
  EXPECT_TRUE(caught.Says("% spam: ")) << caught.Status();
  // A new message of the same kind is caught by what the model learned.
  EXPECT_GE(Check(Pitch("office chairs")).verdict, 1);
  EXPECT_EQ(Check(Letter("the quarterly figures")).verdict, 0);

  // The user's correction moves the message to the other side.
  ASSERT_EQ(Learn(missed, false), 0);
  ASSERT_EQ(Learn(Pitch("printer paper"), false), 0);
  EXPECT_EQ(Check(missed).verdict, 0);
}

TEST_F(Learning, UnlearningForgetsOnlyWhatWasLearned) {
  const std::string pitch = Pitch("toner cartridges");
  ASSERT_EQ(Learn(Letter("the budget review"), false), 0);
  ASSERT_EQ(Learn(pitch, true), 0);
  EXPECT_EQ(Check(pitch).verdict, 2);
  EXPECT_EQ(Unlearn(pitch), 0);
  EXPECT_EQ(Check(pitch).verdict, 0);
  EXPECT_EQ(Unlearn(pitch), ts::errNotFound);
}

// A training run through the service's own bracket: what it learns reaches the checks when
// the run ends, not message by message.
TEST_F(Learning, ARunsLearningReachesTheChecksWhenTheRunEnds) {
  const qivflt::LearningRunMethod run = qivflt::LearningRunOf(service->Object());
  const std::string missed = Pitch("toner cartridges");
  ASSERT_EQ(run(service->Object(), 1), 0);
  for (const char* topic : {"the budget review", "the new intern", "the offsite agenda"})
    ASSERT_EQ(Learn(Letter(topic), false), 0);
  ASSERT_EQ(Learn(Pitch("printer paper"), true), 0);
  ASSERT_EQ(Learn(missed, true), 0);
  EXPECT_EQ(Check(missed).verdict, 0);  // still in the run
  ASSERT_EQ(run(service->Object(), 0), 0);
  EXPECT_EQ(Check(missed).verdict, 2);
}

}  // namespace
}  // namespace engine_service_test
