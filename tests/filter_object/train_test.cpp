// Train of the filter object: batches, the memory of the messages trained lately, re-marking
// and the settings-changed notice, with a scripted engine that notes each training.
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/components/process_info.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/task_settings_per_user.h"
#include "tests/filter_object/filter_fixture.h"

namespace filter_test {
namespace {

constexpr tERROR kNotWorking = ts::errOperationCanceled;
constexpr int32_t kSpam = TrainParams_t::kTrainSpam;
constexpr int32_t kNotSpam = TrainParams_t::kTrainNotSpam;
constexpr int32_t kToNotSpam = TrainParams_t::kCorrectToNotSpam;
constexpr int32_t kToSpam = TrainParams_t::kCorrectToSpam;

using Names = std::vector<std::pair<std::u16string, int32_t>>;

class FilterTrain : public FilterTest {
 protected:
  Names Remembered() const {
    Names names;
    for (const LastObjectName& n : Impl().last_object_names_)
      names.emplace_back(std::u16string(n.Name.view()), n.Action);
    return names;
  }

  // Settings whose Default user has both address lists switched `on` or off.
  static void SetAddressLists(cAntispamSettings& settings, tDWORD on) {
    as::HostString user;
    as::StrAssign(user, u"Default");
    cAsBwList* lists = FindUserSettings(settings, user, true)->Settings.As<cAsBwList>();
    lists->UseWhiteAddresses = on;
    lists->UseBlackAddresses = on;
  }

  // The subject field of a stream's message as it now stands.
  std::string SubjectOf(hOBJECT stream) const {
    std::string subject = Stream(stream).Document()->Field("Subject").value_or("");
    while (!subject.empty() && subject.front() == ' ') subject.erase(0, 1);
    return subject;
  }

  void Restart() {
    OpenFilter();
    Start();
    std::lock_guard lock(script.mutex);
    script.trained.clear();
  }
};

TEST_F(FilterTrain, BatchesOpenAndCloseAndTheEndStartsANewEngine) {
  Start();
  const struct {
    const char* name;
    int32_t action;
    tERROR answer;
    uint8_t open_after;
    std::u16string mark;  // the statistics' ObjectName, empty when no mark was written
    int inits;
  } steps[] = {
      // A begin is refused to its caller, and still opens the batch.
      {"begin", TrainParams_t::kTrainBegin, kNotWorking, 1, u"Anti-Spam Training: Start training",
       0},
      {"begin again", TrainParams_t::kTrainBegin, kNotWorking, 1, u"", 0},
      {"end", TrainParams_t::kTrainEnd, 0, 0, u"Anti-Spam Training: End training", 1},
      {"end without a batch", TrainParams_t::kTrainEnd, kNotWorking, 0,
       u"Anti-Spam Training: End training", 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const int inits = script.init_calls;
    cAntispamStatisticsEx s;
    EXPECT_EQ(Train(step.action, nullptr, &s), step.answer);
    EXPECT_EQ(Impl().training_batch_open_, step.open_after);
    EXPECT_EQ(s.ObjectName.view(), step.mark);
    if (!step.mark.empty()) {
      EXPECT_EQ(s.Rating, -1.0);
      EXPECT_EQ(s.ReportVerdict, -1);
      EXPECT_EQ(s.Reason, -100);
      EXPECT_NE(s.TimeFinish, 0u);
    }
    EXPECT_EQ(script.init_calls - inits, step.inits);
  }
  EXPECT_TRUE(script.Trained().empty());  // batches train nothing
  EXPECT_TRUE(Traced("as\tCAntispamFilter::Train Train_Begin"));
  EXPECT_TRUE(
      Traced("as\tCAntispamFilter::Train => (Train_End) Setting has been changed, calling Init()"));

  // An end whose Init fails leaves the filter without an engine.
  ASSERT_EQ(Train(TrainParams_t::kTrainBegin, nullptr), kNotWorking);
  script.init_result = ts::errNotFound;
  EXPECT_EQ(Train(TrainParams_t::kTrainEnd, nullptr), ts::errNotFound);
  EXPECT_EQ(Train(kSpam, NewMessage()), kNotWorking);
}

TEST_F(FilterTrain, TheEndOfABatchThatChangedTheListsTellsTheParent) {
  const struct {
    const char* name;
    bool begun;
    tDWORD lists_changed;
    bool told;
  } cases[] = {
      {"lists changed during the batch", true, 1, true},
      {"lists unchanged", true, 0, false},
      {"no batch was open", false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    if (c.begun) {
      ASSERT_EQ(Train(TrainParams_t::kTrainBegin, nullptr), kNotWorking);
    }
    {
      std::lock_guard lock(script.mutex);
      script.lists_changed = c.lists_changed;
      script.resets = 0;
    }
    host.ClearMessages();
    cAntispamStatisticsEx s;
    Train(TrainParams_t::kTrainEnd, nullptr, &s);
    EXPECT_EQ(MessagesSent(root, kMsgTaskSettingsChanged), c.told ? 1u : 0u);
    EXPECT_EQ(s.SettingsChanged, c.told ? 1u : 0u);
    EXPECT_EQ(script.resets, c.told ? 1 : 0);
  }
}

TEST_F(FilterTrain, AMessageTrainedAgainIsRefusedInTheSameDirectionAndUndoneInTheOther) {
  const struct {
    int32_t first, second;
    bool refused;
    std::vector<int32_t> engine;  // the actions the engine was called with
    int32_t remembered;
  } cases[] = {
      {kSpam, kSpam, true, {kSpam}, kSpam},
      {kNotSpam, kNotSpam, true, {kNotSpam}, kNotSpam},
      {kSpam, kNotSpam, false, {kSpam, kToNotSpam, kNotSpam}, kNotSpam},
      {kNotSpam, kSpam, false, {kNotSpam, kToSpam, kSpam}, kSpam},
      // Another action counts as a training already made...
      {kSpam, 7, true, {kSpam}, kSpam},
      // ...and is undone by spam or not spam like one in the other direction.
      {7, kSpam, false, {7, kToSpam, kSpam}, kSpam},
      {7, kNotSpam, false, {7, kToNotSpam, kNotSpam}, kNotSpam},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    Restart();
    hOBJECT message = NewMessage();
    cAntispamStatisticsEx first, second;
    ASSERT_EQ(Train(c.first, message, &first), 0);
    host.ClearTraces();
    EXPECT_EQ(Train(c.second, message, &second), 0);
    EXPECT_EQ(script.Trained(), c.engine);
    EXPECT_EQ(Remembered(), (Names{{u"Lunch on Friday", c.remembered}}));
    EXPECT_EQ(Traced("as\tCAntispamFilter::Train => return sdr_HasBeenTrained"), c.refused);
    EXPECT_EQ(second.Rating == -2.0 && second.Reason == -2, c.refused);
  }
}

TEST_F(FilterTrain, TheOldestOfMoreThanAHundredMessagesIsForgotten) {
  Start();
  for (int i = 1; i <= 101; ++i)
    ASSERT_EQ(Train(kSpam, NewMessageWithSubject("Message " + std::to_string(i))), 0);
  const Names names = Remembered();
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(names.front().first, u"Message 2");
  EXPECT_EQ(names.back().first, u"Message 101");
  // The forgotten message is trained again; one still remembered is not.
  ASSERT_EQ(Train(kSpam, NewMessageWithSubject("Message 1")), 0);
  ASSERT_EQ(Train(kSpam, NewMessageWithSubject("Message 50")), 0);
  EXPECT_EQ(script.Trained().size(), 102u);
  EXPECT_EQ(Remembered().front().first, u"Message 3");
}

TEST_F(FilterTrain, AMarkedSubjectNamesTheSameMessageAsTheUnmarkedOne) {
  const struct {
    std::string first, second;
    bool same;
    size_t remembered;
  } cases[] = {
      {"[!! SPAM]  Lunch on Friday", "Lunch on Friday", true, 1},
      {"Lunch on Friday", "[?? Probable Spam]  Lunch on Friday", true, 1},
      {"[!! SPAM]     Lunch on Friday", "Lunch on Friday", true, 1},  // and the blanks after it
      // A prefix without the gap the marking leaves is part of the subject.
      {"[!! SPAM]Lunch on Friday", "Lunch on Friday", false, 2},
      {"Re: [!! SPAM]  Lunch on Friday", "Lunch on Friday", false, 2},
      // Messages without a name are not told apart, and so never taken for one another.
      {"", "", false, 0},
      {"[!! SPAM]  ", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    Restart();
    ASSERT_EQ(Train(kSpam, NewMessageWithSubject(c.first)), 0);
    ASSERT_EQ(Train(kSpam, NewMessageWithSubject(c.second)), 0);
    EXPECT_EQ(script.Trained().size(), c.same ? 1u : 2u);
    EXPECT_EQ(Remembered().size(), c.remembered);
  }
}

// The subject of a view that the re-marked creator made follows the training; a view the
// host's parser made stays as it is.
TEST_F(FilterTrain, OnlyViewsOfTheRemarkedCreatorAreMarkedAnew) {
  host.RegisterHostClass(ts::IID_OS, ts::PID_REMARKED_ON_TRAINING,
                         host.HostClassOf(ts::IID_OS, ts::PID_MSOE));
  const struct {
    const char* name;
    tPID creator;
    std::string subject;
    int32_t action;
    tERROR engine;
    std::string after;
  } cases[] = {
      {"spam", ts::PID_REMARKED_ON_TRAINING, "Lunch on Friday", kSpam, ts::kOk,
       "[!! SPAM]  Lunch on Friday"},
      {"not spam", ts::PID_REMARKED_ON_TRAINING, "[!! SPAM]  Lunch on Friday", kNotSpam, ts::kOk,
       "Lunch on Friday"},
      {"the parser's view", ts::PID_MSOE, "Lunch on Friday", kSpam, ts::kOk, "Lunch on Friday"},
      {"a failed training", ts::PID_REMARKED_ON_TRAINING, "Lunch on Friday", kSpam, ts::errNotFound,
       "Lunch on Friday"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    script.train_result = c.engine;
    hOBJECT stream = NewMessageWithSubject(c.subject);
    hOBJECT view = nullptr;
    ASSERT_EQ(sys->CreateObjectQuick(stream, &view, ts::IID_OS, c.creator, 0), 0);
    EXPECT_EQ(Train(c.action, view), c.engine);
    EXPECT_EQ(SubjectOf(stream), c.after);
    sys->CloseObject(view);
  }

  // A message refused as trained already is marked all the same.
  Restart();
  script.train_result = ts::kOk;
  hOBJECT stream = NewMessageWithSubject("Lunch on Friday");
  hOBJECT view = nullptr;
  ASSERT_EQ(sys->CreateObjectQuick(stream, &view, ts::IID_OS, ts::PID_REMARKED_ON_TRAINING, 0), 0);
  ASSERT_EQ(Train(kSpam, view), 0);
  Stream(stream).Document()->SetField("Subject", {"Subject: Lunch on Friday"});
  ASSERT_EQ(Train(kSpam, view), 0);
  EXPECT_EQ(script.Trained().size(), 1u);
  EXPECT_EQ(SubjectOf(stream), "[!! SPAM]  Lunch on Friday");
  sys->CloseObject(view);
}

TEST_F(FilterTrain, ChangedListsAreAnnouncedToTheParentAndANewEngineIsMade) {
  const struct {
    const char* name;
    bool user_entry;
    tDWORD lists;
    tDWORD changed;
    tERROR engine;
    bool told;
  } cases[] = {
      {"lists of the user changed", true, 1, 1, ts::kOk, true},
      {"nothing changed", true, 1, 0, ts::kOk, false},
      {"the user uses no address list", true, 0, 1, ts::kOk, false},
      {"the user has no settings of his own", false, 1, 1, ts::kOk, false},
      {"the training failed", true, 1, 1, ts::errNotFound, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFilter();
    cAntispamSettings settings;
    if (c.user_entry) SetAddressLists(settings, c.lists);
    Start(settings);
    {
      std::lock_guard lock(script.mutex);
      script.lists_changed = c.changed;
      script.train_result = c.engine;
    }
    host.ClearMessages();
    host.ClearTraces();
    const int inits = script.init_calls;
    cAntispamStatisticsEx s;
    EXPECT_EQ(Train(kNotSpam, NewMessage(), &s), c.engine);
    EXPECT_EQ(MessagesSent(root, kMsgTaskSettingsChanged), c.told ? 1u : 0u);
    EXPECT_EQ(s.SettingsChanged, c.told ? 1u : 0u);
    EXPECT_EQ(script.init_calls - inits, c.told ? 1 : 0);
    EXPECT_EQ(Traced("as\tCAntispamFilter::Train => pmc_TASK_SETTINGS_CHANGED"), c.told);
    // A failed training is remembered all the same.
    EXPECT_EQ(Remembered().size(), 1u);
  }
  // The fresh engine's refusal is the answer.
  OpenFilter();
  cAntispamSettings settings;
  SetAddressLists(settings, 1);
  Start(settings);
  script.train_result = ts::kOk;
  script.lists_changed = 1;
  script.init_result = ts::errNotFound;
  EXPECT_EQ(Train(kNotSpam, NewMessage()), ts::errNotFound);
  script.init_result = ts::kOk;
}

TEST_F(FilterTrain, TheStatisticsCarryTheMessageAndItsMailer) {
  Start();
  hOBJECT message = NewMessage();
  sys->SetNumber(message, *host.CustomPropertyId("MAILER_PID"), 4242);
  host::ProcessInfoClass::Of(host)->SetUserName(4242, u"alice");
  cAntispamStatisticsEx s;
  s.SettingsChanged = 1;
  ASSERT_EQ(Train(kSpam, message, &s), 0);
  EXPECT_EQ(s.ObjectPid, 4242u);
  EXPECT_EQ(s.UserName.view(), u"alice");
  EXPECT_EQ(s.Subject.view(), u"Lunch on Friday");
  EXPECT_EQ(s.From.view(), u"Alice <alice@example.com>");
  EXPECT_EQ(s.MessageId.view(), u"<lunch.1@example.com>");
  EXPECT_EQ(s.SettingsChanged, 0u);
  EXPECT_NE(s.TimeStart, 0u);
  EXPECT_TRUE(Traced("as\tCAntispamFilter::Train => messageId: '<lunch.1@example.com>'"));
  // Without a request there is nothing to train.
  EXPECT_EQ(Train(nullptr, message, &s), ts::errParameterInvalid);
  EXPECT_EQ(script.Trained().size(), 1u);
}

// A training batch is open and trainings go on while checks run on other threads; the batch's
// end replaces the engine the checks use.
TEST_F(FilterTrain, TrainingRunsBesideChecksOnOtherThreads) {
  Start();
  std::vector<hOBJECT> trained;
  for (int i = 0; i < 20; ++i)
    trained.push_back(NewMessageWithSubject("Batch " + std::to_string(i)));
  std::vector<hOBJECT> checked;
  for (int i = 0; i < 3; ++i) checked.push_back(NewMessage());

  std::atomic<bool> training{true};
  std::atomic<int> failed_checks{0};
  std::vector<std::thread> checkers;
  for (hOBJECT message : checked) {
    checkers.emplace_back([&, message] {
      do {
        cAntispamStatisticsEx s;
        if (Process(message, &s) != 0) ++failed_checks;
        cAntispamStatistics totals;
        GetStatistics(&totals);
      } while (training);
    });
  }
  std::vector<tERROR> answers;
  for (int round = 0; round < 3; ++round) {
    answers.push_back(Train(TrainParams_t::kTrainBegin, nullptr));
    for (hOBJECT message : trained) answers.push_back(Train(round % 2 ? kNotSpam : kSpam, message));
    answers.push_back(Train(TrainParams_t::kTrainEnd, nullptr));
  }
  training = false;
  for (std::thread& t : checkers) t.join();

  EXPECT_EQ(failed_checks, 0);
  size_t i = 0;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(answers[i++], kNotWorking);
    for (size_t m = 0; m < trained.size(); ++m) EXPECT_EQ(answers[i++], 0);
    EXPECT_EQ(answers[i++], 0);
  }
  EXPECT_EQ(Remembered().size(), trained.size());
  // Spam, then undone and not spam, then undone and spam again.
  EXPECT_EQ(script.Trained().size(), trained.size() * 5);
}

}  // namespace
}  // namespace filter_test
