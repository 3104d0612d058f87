#include <gtest/gtest.h>

#include "plugin/records/requests.h"
#include "plugin/task/task.h"
#include "tests/integration/integration_fixture.h"

namespace integration_test {
namespace {

class TrainingRequests : public IntegrationTest {};

// The filter's own training is not built yet and answers "Not implemented"; what the task
// does with that answer is what is checked here.
TEST_F(TrainingRequests, BatchBeginIsAnsweredWithTheTrainingResultEvenWithoutAMessage) {
  StartTask();
  const struct {
    int32_t action;
    tERROR answer;
  } cases[] = {
      {TrainParams_t::kTrainBegin, ts::errNotImplemented},  // the result, at once
      {TrainParams_t::kTrainSpam, ts::kFalse},              // no message while running: 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    cAntispamTrainRequest request;
    request.Action = c.action;
    request.MailerPid = 77;
    EXPECT_EQ(
        sys->SendMsg(root, ot::antispam::kMsgTrainMessage, 0, nullptr, &request, TS_MSG_RECORD),
        c.answer);
  }
  EXPECT_TRUE(Reports().empty());  // a failed training sends no report
  // Not a training record, or no record at all: nothing happens, and the answer is 0.
  cMCProcessParams wrong;
  cSerializable* const not_training[] = {&wrong, nullptr};
  for (cSerializable* record : not_training) {
    SCOPED_TRACE(record ? "another record" : "no record");
    EXPECT_EQ(sys->SendMsg(root, ot::antispam::kMsgTrainMessage, 0, nullptr, record, TS_MSG_RECORD),
              0);
  }
}

}  // namespace
}  // namespace integration_test
