// The filter object's life: settings in and out, the engine that Init makes and drops, the
// state, the statistics, and all of it from several threads at once.
#include <atomic>
#include <thread>
#include <vector>

#include "plugin/frame/host_string_functions.h"
#include "plugin/records/task_settings_per_user.h"
#include "tests/filter_object/filter_fixture.h"

namespace filter_test {
namespace {

constexpr tERROR kNotWorking = ts::errOperationCanceled;

class FilterLife : public FilterTest {
 protected:
  tDWORD CurrentSpamLevel() {
    cAntispamSettings current;
    EXPECT_EQ(GetSettings(&current), 0);
    return current.SpamLevelHigh;
  }
};

// Default settings but for the spam level.
struct WithSpamLevel : cAntispamSettings {
  explicit WithSpamLevel(tDWORD high) { SpamLevelHigh = high; }
};

TEST_F(FilterLife, ANewFilterHasDefaultsAndNoEngine) {
  EXPECT_EQ(CurrentSpamLevel(), cAntispamSettings().SpamLevelHigh);
  EXPECT_EQ(Impl().state_.load(), 0u);
  EXPECT_EQ(Impl().host_property_word_, 0u);
  EXPECT_EQ(Impl().Engine(), nullptr);
  EXPECT_EQ(Impl().training_batch_open_, 0u);
  EXPECT_EQ(Impl().last_object_names_.Count(), 0u);
  cAntispamStatistics totals;
  ASSERT_EQ(GetStatistics(&totals), 0);
  EXPECT_EQ(totals.MessagesProcessed, 0u);
  EXPECT_EQ(totals.TimeStart, cTaskStatistics::kTimeUnset);
  EXPECT_EQ(script.made, 0);
}

TEST_F(FilterLife, SetStateNeedsAnEngine) {
  EXPECT_EQ(SetState(kRunning), kNotWorking);
  EXPECT_EQ(Impl().state_.load(), 0u);

  cAntispamSettings settings;
  ASSERT_EQ(SetSettings(&settings), 0);
  EXPECT_EQ(SetState(kRunning), 0);
  EXPECT_EQ(Impl().state_.load(), kRunning);

  // A failed Init leaves no engine, and the state is kept as it was.
  script.init_result = ts::errNotFound;
  EXPECT_EQ(Init(), ts::errNotFound);
  EXPECT_EQ(SetState(0x00000094), kNotWorking);
  EXPECT_EQ(Impl().state_.load(), kRunning);
}

TEST_F(FilterLife, InitHandsTheEngineTheSettingsAndTheParent) {
  hOBJECT parent = nullptr;
  ASSERT_EQ(sys->CreateObjectQuick(root, &parent, ts::IID_LOCKOBJ, 0, 0), 0);
  OpenFilter(parent);
  const WithSpamLevel settings(77);
  ASSERT_EQ(SetSettings(&settings), 0);

  EXPECT_EQ(script.made, 1);
  EXPECT_EQ(script.init_calls, 1);
  EXPECT_EQ(script.init_reserved, 0u);
  EXPECT_EQ(script.init_parent, parent);
  const auto handed = script.init_settings.lock();
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(handed, Impl().Settings());  // shared, not copied
  EXPECT_EQ(handed->SpamLevelHigh, 77u);

  // Init again replaces the engine: the one before is gone.
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(script.made, 2);
  EXPECT_EQ(script.alive, 1);
  CloseFilter();
  sys->CloseObject(parent);
  EXPECT_EQ(script.alive, 0);
}

TEST_F(FilterLife, SetSettingsRefusesOtherRecords) {
  const WithSpamLevel settings(81);
  ASSERT_EQ(SetSettings(&settings), 0);
  ASSERT_EQ(SetState(kRunning), 0);
  const auto engine = Impl().Engine();

  cAntispamStatistics statistics;
  cTaskSettingsPerUser per_user_only;  // a base of the settings, not the settings
  const cSerializable* records[] = {nullptr, &statistics, &per_user_only};
  for (const cSerializable* record : records) {
    SCOPED_TRACE(record ? record->GetTypeId() : 0);
    EXPECT_EQ(SetSettings(record), ts::errRecordNotBased);
    EXPECT_EQ(CurrentSpamLevel(), 81u);
    EXPECT_EQ(Impl().Engine(), engine);
    EXPECT_EQ(script.made, 1);
  }
}

TEST_F(FilterLife, SettingsComeBackAsTheyWereSet) {
  WithSpamLevel settings(66);
  settings.SpamLevelLow = 33;
  ASSERT_EQ(as::StrAssign(settings.SpamSubjectPrefix, u"[junk]"), 0);
  ASSERT_EQ(SetSettings(&settings), 0);
  // Changing the caller's record afterwards changes nothing in the filter.
  settings.SpamLevelHigh = 99;

  cAntispamSettings back;
  ASSERT_EQ(GetSettings(&back), 0);
  EXPECT_EQ(back.SpamLevelHigh, 66u);
  EXPECT_EQ(back.SpamLevelLow, 33u);
  EXPECT_EQ(back.SpamSubjectPrefix.view(), u"[junk]");
  EXPECT_EQ(GetSettings(nullptr), ts::errParameterInvalid);
  cAntispamStatistics wrong;
  EXPECT_EQ(GetSettings(&wrong), ts::errObjectBadType);
}

TEST_F(FilterLife, AFailingInitLeavesNoEngineAndTheSettingsBefore) {
  const WithSpamLevel first(80);
  Start(first);
  const auto first_settings = Impl().Settings();

  struct Case {
    const char* name;
    bool refuse_to_make;
    tERROR init_result;
    tERROR answer;
  };
  const Case cases[] = {
      {"the engine refuses its Init", false, ts::errNotFound, ts::errNotFound},
      {"the engine cannot be made", true, ts::kOk, ts::errUnspecified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.refuse_to_make = c.refuse_to_make;
    script.init_result = c.init_result;
    const WithSpamLevel second(95);
    EXPECT_EQ(SetSettings(&second), c.answer);
    EXPECT_EQ(Impl().Engine(), nullptr);
    EXPECT_EQ(script.alive, 0);  // the failed engine and the one before are both gone
    EXPECT_EQ(Impl().Settings(), first_settings);
    EXPECT_EQ(CurrentSpamLevel(), 80u);
    hOBJECT message = NewMessage();
    EXPECT_EQ(Process(message, nullptr), kNotWorking);

    // A later Init that succeeds makes the filter work again, in the state it had.
    script.refuse_to_make = false;
    script.init_result = ts::kOk;
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Process(message, nullptr), 0);
    Close(message);
  }
}

TEST_F(FilterLife, StatisticsAreCopiedOut) {
  Start();
  script.rating = 0.95;
  for (int i = 0; i < 3; ++i) {
    hOBJECT message = NewMessage();
    ASSERT_EQ(Process(message, nullptr), 0);
    Close(message);
  }
  EXPECT_EQ(GetStatistics(nullptr), 0);
  // Any record based on the statistics takes them, with its own fields left alone.
  cAntispamStatisticsEx target;
  ASSERT_EQ(as::StrAssign(target.Subject, u"mine"), 0);
  ASSERT_EQ(GetStatistics(&target), 0);
  EXPECT_EQ(target.MessagesProcessed, 3u);
  EXPECT_EQ(target.SpamDetected, 3u);
  EXPECT_NE(target.TimeStart, cTaskStatistics::kTimeUnset);
  EXPECT_EQ(target.Subject.view(), u"mine");
}

TEST_F(FilterLife, ClosingDropsTheEngine) {
  Start();
  ASSERT_EQ(script.alive, 1);
  EXPECT_EQ(Impl().OnClosing(), 0);
  EXPECT_EQ(script.alive, 0);
  hOBJECT message = NewMessage();
  EXPECT_EQ(Process(message, nullptr), kNotWorking);

  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(script.alive, 1);
  CloseFilter();  // through the host's closing notification
  EXPECT_EQ(script.alive, 0);
}

// Checks on several threads while the settings change and the totals are read: every check
// finds an engine (Init installs a new one only once it is ready), and none is lost.
TEST_F(FilterLife, ChecksRunBesideSettingsChanges) {
  Start();
  script.rating = 0.95;
  constexpr int kCheckers = 4;
  constexpr int kChecksEach = 40;
  constexpr int kSettingsChanges = 30;
  std::vector<hOBJECT> messages;
  for (int i = 0; i < kCheckers; ++i) messages.push_back(NewMessage());

  std::atomic<int> failures{0};
  std::atomic<bool> checking{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCheckers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChecksEach; ++i) {
        cAntispamStatisticsEx statistics;
        tDWORD flags = 0;
        if (Process(messages[t], &statistics, &flags) != 0 || flags != 0x41) ++failures;
      }
    });
  }
  std::thread settings_changer([&] {
    for (int i = 0; i < kSettingsChanges; ++i) {
      const WithSpamLevel settings(90 - static_cast<tDWORD>(i % 5));
      if (SetSettings(&settings) != 0) ++failures;
    }
  });
  std::thread reader([&] {
    while (checking.load()) {
      cAntispamStatistics totals;
      cAntispamSettings settings;
      if (GetStatistics(&totals) != 0 || GetSettings(&settings) != 0) ++failures;
    }
  });
  for (std::thread& t : threads) t.join();
  settings_changer.join();
  checking = false;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  cAntispamStatistics totals;
  ASSERT_EQ(GetStatistics(&totals), 0);
  EXPECT_EQ(totals.MessagesProcessed, static_cast<tDWORD>(kCheckers * kChecksEach));
  EXPECT_EQ(totals.SpamDetected, static_cast<tDWORD>(kCheckers * kChecksEach));
  EXPECT_EQ(script.alive, 1);
}

}  // namespace
}  // namespace filter_test
