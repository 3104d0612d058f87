#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plugin/frame/host_string_functions.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/requests.h"
#include "plugin/records/task_settings_per_user.h"
#include "plugin/records/train_params.h"
#include "plugin/task/task.h"
#include "tests/integration/integration_fixture.h"

namespace integration_test {
namespace {

class TrainingRequests : public IntegrationTest {
 protected:
  bool Traced(const std::string& text) const {
    for (const auto& line : Traces())
      if (line.text == text) return true;
    return false;
  }

  // The patterns of the Default user's white rules that are enabled, in the settings the
  // task's filter manager now holds.
  std::vector<std::u16string> WhiteAddresses() {
    cAntispamSettings settings;
    EXPECT_EQ(as::cObjectImpl::FromHandle<ot::antispam::CTask>(task)->filter_manager()->GetSettings(
                  &settings),
              0);
    as::HostString user;
    as::StrAssign(user, u"Default");
    cTaskSettingsPerUserItem* item = FindUserSettings(settings, user, false);
    const cAsBwList* lists = item ? item->Settings.As<cAsBwList>() : nullptr;
    std::vector<std::u16string> patterns;
    if (lists)
      for (const cAsBwListRule& rule : lists->WhiteAddresses)
        if (rule.Enabled) patterns.emplace_back(rule.Pattern.view());
    return patterns;
  }

  // Running with the Default user's two address lists switched `on` or off.
  void StartWithAddressLists(tDWORD on) {
    cAntispamSettings settings;
    as::HostString user;
    as::StrAssign(user, u"Default");
    cAsBwList* lists = FindUserSettings(settings, user, true)->Settings.As<cAsBwList>();
    lists->UseWhiteAddresses = on;
    lists->UseBlackAddresses = on;
    StartTask(settings);
  }
};

// What the sender of a training request gets back, and which reports the task sends.
TEST_F(TrainingRequests, AnswersAndReportsOfBatchesAndOfTrainingsWithoutAMessage) {
  StartTask();
  const struct {
    int32_t action;
    tERROR answer;
    bool report;
    double rating;
  } cases[] = {
      // The filter refuses to report a batch begin; to the sender that is no failure.
      {TrainParams_t::kTrainBegin, 0, false, 0.0},
      // The end of the open batch is reported as its mark; without a message the answer is 1.
      {TrainParams_t::kTrainEnd, ts::kFalse, true, -1.0},
      {TrainParams_t::kTrainSpam, ts::kFalse, true, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const size_t before = Reports().size();
    cAntispamStatisticsEx report;
    EXPECT_EQ(Train(nullptr, c.action, report), c.answer);
    ASSERT_EQ(Reports().size(), before + (c.report ? 1 : 0));
    if (c.report) {
      EXPECT_EQ(Reports().back().is_training, 1u);
      EXPECT_EQ(Reports().back().rating, c.rating);
    }
  }
  EXPECT_EQ(script.Trained(), std::vector<int32_t>{TrainParams_t::kTrainSpam});
  // Not a training record, or no record at all: nothing happens, and the answer is 0.
  cMCProcessParams wrong;
  cSerializable* const not_training[] = {&wrong, nullptr};
  for (cSerializable* record : not_training) {
    SCOPED_TRACE(record ? "another record" : "no record");
    EXPECT_EQ(sys->SendMsg(root, ot::antispam::kMsgTrainMessage, 0, nullptr, record, TS_MSG_RECORD),
              0);
  }
}

TEST_F(TrainingRequests, TheSameMessageTrainedTheSameWayTwiceReachesTheEngineOnce) {
  StartTask();
  hOBJECT message = OpenMessage("integration/prize.eml");
  cAntispamStatisticsEx first, second;
  EXPECT_EQ(Train(message, TrainParams_t::kTrainSpam, first), 0);
  EXPECT_EQ(Train(message, TrainParams_t::kTrainSpam, second), 0);
  EXPECT_EQ(script.Trained(), std::vector<int32_t>{TrainParams_t::kTrainSpam});
  EXPECT_TRUE(Traced("as\tCAntispamFilter::Train => return sdr_HasBeenTrained"));
  EXPECT_EQ(second.Rating, -2.0);
  EXPECT_EQ(second.Reason, -2);
  EXPECT_NE(first.Rating, -2.0);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].verdict, 2);
  EXPECT_EQ(reports[1].rating, -2.0);
}

TEST_F(TrainingRequests, TrainingTheOtherWayUndoesTheFirstTraining) {
  StartTask();
  hOBJECT message = OpenMessage("integration/prize.eml");
  cAntispamStatisticsEx spam, not_spam;
  EXPECT_EQ(Train(message, TrainParams_t::kTrainSpam, spam), 0);
  EXPECT_EQ(Train(message, TrainParams_t::kTrainNotSpam, not_spam), 0);
  EXPECT_EQ(script.Trained(),
            (std::vector<int32_t>{TrainParams_t::kTrainSpam, TrainParams_t::kCorrectToNotSpam,
                                  TrainParams_t::kTrainNotSpam}));
  const auto& names = Filter().last_object_names_;
  ASSERT_EQ(names.Count(), 1u);
  EXPECT_EQ(names[0].Name.view(), u"You have won 1,000,000 credits");
  EXPECT_EQ(names[0].Action, TrainParams_t::kTrainNotSpam);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].verdict, 2);
  EXPECT_EQ(reports[1].verdict, 0);
}

// With the build's engine: a message trained as not spam puts the sender of an incoming
// message, or the recipients of an outgoing one, on the white list; the task's filter manager
// takes the changed settings, and the filter tells its parent and starts a new engine.
TEST_F(TrainingRequests, NotSpamWhitelistsTheSenderOrTheRecipientsAndTellsTheTask) {
  const struct {
    bool incoming;
    std::vector<std::u16string> white;
  } cases[] = {
      {true, {u"ALICE@EXAMPLE.COM"}},
      {false, {u"BOB@EXAMPLE.ORG", u"CAROL@EXAMPLE.NET"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.incoming ? "incoming" : "outgoing");
    UseRealEngine();
    StartWithAddressLists(1);
    hOBJECT message = OpenMessage("integration/lunch.eml", c.incoming);
    host.ClearMessages();
    host.ClearTraces();
    const int made = script.made;
    cAntispamStatisticsEx report;
    EXPECT_EQ(Train(message, TrainParams_t::kTrainNotSpam, report), 0);
    EXPECT_EQ(WhiteAddresses(), c.white);
    EXPECT_EQ(report.SettingsChanged, 1u);
    EXPECT_EQ(report.Reason, -3);
    EXPECT_EQ(MessagesSent(task, kMsgTaskSettingsChanged), 1u);
    EXPECT_EQ(script.made, made + 1);  // Init made the engine anew
    std::vector<std::string> order;
    for (const auto& line : Traces())
      if (line.text.find("pmc_TASK_SETTINGS_CHANGED") != std::string::npos ||
          line.text.find("calling Init()") != std::string::npos)
        order.push_back(line.text);
    EXPECT_EQ(order,
              (std::vector<std::string>{
                  "as\tCAntispamFilter::Train => pmc_TASK_SETTINGS_CHANGED",
                  "as\tCAntispamFilter::Train => Setting has been changed, calling Init()"}));
    StopTask();
  }
}

TEST_F(TrainingRequests, WithoutAddressListsOrWithAnUnknownActionNothingChanges) {
  const struct {
    const char* name;
    tDWORD lists;
    int32_t action;
  } cases[] = {
      {"both address lists off", 0, TrainParams_t::kTrainNotSpam},
      {"action 7", 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseRealEngine();
    StartWithAddressLists(c.lists);
    hOBJECT message = OpenMessage("integration/lunch.eml");
    host.ClearMessages();
    const int made = script.made;
    cAntispamStatisticsEx report;
    ASSERT_EQ(report.Reason, -100);
    EXPECT_EQ(Train(message, c.action, report), 0);
    EXPECT_TRUE(WhiteAddresses().empty());
    EXPECT_EQ(report.Reason, -1);
    EXPECT_EQ(report.SettingsChanged, 0u);
    EXPECT_EQ(MessagesSent(task, kMsgTaskSettingsChanged), 0u);
    EXPECT_EQ(script.made, made);
    StopTask();
  }
}

// Through the task with the build's engine: a training batch, whose trainings change the
// settings, while mail is checked on other threads.
TEST_F(TrainingRequests, ATrainingBatchRunsWhileMailIsChecked) {
  UseRealEngine();
  StartWithAddressLists(1);
  std::vector<hOBJECT> checked;
  for (int i = 0; i < 2; ++i) checked.push_back(OpenMessage("integration/prize.eml"));
  std::vector<hOBJECT> trained;
  for (int i = 0; i < 6; ++i) trained.push_back(OpenMessage("integration/lunch.eml", i % 2 == 0));

  std::atomic<bool> training{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> checkers;
  for (hOBJECT message : checked)
    checkers.emplace_back([&, message] {
      do {
        cMCProcessParams params;
        if (Check(message, params) != 0) ++failures;
      } while (training);
    });
  cAntispamStatisticsEx begin, end;
  EXPECT_EQ(Train(nullptr, TrainParams_t::kTrainBegin, begin), 0);
  for (hOBJECT message : trained) {
    cAntispamStatisticsEx report;
    EXPECT_EQ(Train(message, TrainParams_t::kTrainNotSpam, report), 0);
  }
  EXPECT_EQ(Train(nullptr, TrainParams_t::kTrainEnd, end), ts::kFalse);
  training = false;
  for (std::thread& t : checkers) t.join();
  EXPECT_EQ(failures, 0);
  // The same message, incoming and outgoing, counts once: its sender is on the list, and its
  // recipients are not.
  EXPECT_EQ(WhiteAddresses(), std::vector<std::u16string>{u"ALICE@EXAMPLE.COM"});
}

}  // namespace
}  // namespace integration_test
