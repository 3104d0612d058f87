#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/components/message_stream.h"
#include "plugin/frame/entry.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/task/filter_manager.h"
#include "plugin/task/local_base_request.h"
#include "plugin/task/task.h"
#include "tests/support/plugin_fixture.h"
#include "tests/task/scripted_engine.h"

namespace {

using namespace ot::antispam;
using Clock = std::chrono::steady_clock;

constexpr tDWORD kIdleMs = 20;

class FilterManagerTest : public frame_test::FrameTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
    ASSERT_EQ(sys->CreateObject(root, &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
    ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, root), 0);
    ASSERT_EQ(sys->CreateObjectDone(task), 0);
    ASSERT_EQ(host::MessageStream::Create(
                  host, root, "From: a@example.org\r\nSubject: hi\r\n\r\nbody\r\n", &message),
              0);
  }
  void TearDown() override {
    manager.reset();
    sys->CloseObject(message);
    sys->CloseObject(task);
    frame_test::FrameTest::TearDown();
  }

  void Start(tDWORD idle_ms = kIdleMs) {
    manager = std::make_unique<CFilterManager>(task, idle_ms);
    ASSERT_TRUE(manager->valid());
    cAntispamSettings settings;
    ASSERT_EQ(manager->SetSettings(&settings), 0);
    ASSERT_EQ(manager->SetState(kTaskStateRunning), 0);
  }

  tERROR Check() {
    tDWORD flags = 0, found = 0;
    cAntispamStatisticsEx statistics;
    return manager->Process(&flags, 0, &found, message, 0, &statistics);
  }

  tERROR TrainAction(int32_t action) {
    TrainParams_t request(action);
    cAntispamStatisticsEx statistics;
    return manager->Train(&request, message, 0, &statistics);
  }

  // Waits (without a time limit the test relies on) until the worker released the filter.
  bool WaitForRelease() {
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (manager->filter_object() && Clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return manager->filter_object() == nullptr;
  }

  tDWORD MessagesInTotal() {
    cAntispamStatistics total;
    EXPECT_EQ(manager->ReadCurrentTotal(&total), 0);
    return total.MessagesProcessed;
  }

  task_test::ScriptedEngines engines;
  hOBJECT task = nullptr;
  hOBJECT message = nullptr;
  std::unique_ptr<CFilterManager> manager;
};

// The filter object a guard hands out now (made if there is none), and its settings.
hOBJECT CurrentFilter(CFilterManager& manager, cAntispamSettings* settings = nullptr) {
  hOBJECT handle = nullptr;
  manager.WithFilter([&](iAntispamFilter* filter) {
    if (!filter) return ts::errObjectNotCreated;
    handle = filter->handle();
    return settings ? filter->GetSettings(settings) : ts::kOk;
  });
  return handle;
}

TEST_F(FilterManagerTest, IdleFilterIsReleasedAndTheNextUseMakesANewOneWithTheCurrentSettings) {
  Start();
  ASSERT_EQ(Check(), 0);
  const hOBJECT first = CurrentFilter(*manager);
  ASSERT_NE(first, nullptr);
  cAntispamSettings changed;
  changed.SpamLevelHigh = 97;
  ASSERT_EQ(manager->SetSettings(&changed), 0);

  ASSERT_TRUE(WaitForRelease());
  EXPECT_FALSE(host.IsObject(first));
  ASSERT_EQ(Check(), 0);
  // The next filter object works with the manager's settings of now.
  cAntispamSettings read;
  const hOBJECT second = CurrentFilter(*manager, &read);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(read.SpamLevelHigh, 97u);
  // The released filter's counts stay in the totals.
  EXPECT_EQ(MessagesInTotal(), 2u);
}

TEST_F(FilterManagerTest, TrainingBatchKeepsTheFilterUntilItEnds) {
  manager = std::make_unique<CFilterManager>(task, kIdleMs, /*batch_hold_ms=*/kIdleMs * 1000);
  cAntispamSettings settings;
  ASSERT_EQ(manager->SetSettings(&settings), 0);
  ASSERT_EQ(manager->SetState(kTaskStateRunning), 0);
  TrainAction(TrainParams_t::kTrainBegin);
  const hOBJECT held = CurrentFilter(*manager);
  ASSERT_NE(held, nullptr);
  // Many idle periods pass inside the batch; the filter object stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs * 10));
  EXPECT_EQ(manager->filter_object(), held);
  ASSERT_EQ(Check(), 0);
  EXPECT_EQ(CurrentFilter(*manager), held);

  TrainAction(TrainParams_t::kTrainEnd);
  EXPECT_TRUE(WaitForRelease());
}

// A filter that refuses new settings has no engine left; keeping it would let every later
// message pass unchecked. The manager closes it, and the next use builds a working one. With
// no filter alive, one is built to judge the settings, so that they are refused at once
// rather than failing every later check.
TEST_F(FilterManagerTest, RefusedSettingsAreNotTakenAndTheNextUseMakesAWorkingFilter) {
  for (const bool alive : {true, false}) {
    SCOPED_TRACE(alive ? "a filter is alive" : "no filter is alive");
    Start();
    ASSERT_EQ(Check(), 0);
    const hOBJECT first = CurrentFilter(*manager);
    ASSERT_NE(first, nullptr);
    if (!alive) {
      ASSERT_TRUE(WaitForRelease());
    }
    host.ClearTraces();

    engines.counts.refused_spam_level = 13;
    cAntispamSettings refused;
    refused.SpamLevelHigh = 13;
    EXPECT_EQ(manager->SetSettings(&refused), ts::errObjectNotCreated);
    EXPECT_EQ(manager->filter_object(), nullptr);
    EXPECT_FALSE(host.IsObject(first));
    cAntispamSettings kept;
    ASSERT_EQ(manager->GetSettings(&kept), 0);
    EXPECT_EQ(kept.SpamLevelHigh, 90u);
    bool traced = false;
    for (const auto& line : Traces())
      traced |= line.object == task && line.level == 300 &&
                line.text.find("refused the settings") != std::string::npos;
    EXPECT_TRUE(traced);

    const int checks = engines.counts.checks;
    ASSERT_EQ(Check(), 0);
    EXPECT_EQ(engines.counts.checks, checks + 1);
    EXPECT_EQ(MessagesInTotal(), 2u);  // the closed filter's count is kept
    engines.counts.refused_spam_level = 0;
  }
}

TEST_F(FilterManagerTest, AFilterThatCannotBePreparedIsClosedAndTheUseRefused) {
  Start();
  ASSERT_TRUE(WaitForRelease());
  const struct {
    const char* name;
    bool refuse_creation;
  } cases[] = {{"the host cannot create it", true}, {"it refuses the manager's settings", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t objects = host.ObjectCount();
    if (c.refuse_creation) host.faults().fail_create[ts::IID_ANTISPAMFILTER] = ts::errNoMemory;
    if (!c.refuse_creation) engines.counts.refused_spam_level = 90;
    EXPECT_EQ(Check(), ts::errObjectNotCreated);
    EXPECT_EQ(manager->filter_object(), nullptr);
    EXPECT_EQ(host.ObjectCount(), objects);

    host.faults().fail_create.clear();
    engines.counts.refused_spam_level = 0;
    ASSERT_EQ(manager->SetState(kTaskStateRunning), 0);
    EXPECT_EQ(Check(), 0);
    ASSERT_TRUE(WaitForRelease());
  }
}

// Two settings changes at once would run two filter Inits side by side on one filter.
TEST_F(FilterManagerTest, SettingsChangesDoNotOverlap) {
  Start();
  engines.counts.init_delay_ms = 2;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        cAntispamSettings settings;
        settings.SpamLevelLow = static_cast<tDWORD>(40 + t * 10 + i);
        if (manager->SetSettings(&settings) != 0) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(engines.counts.most_inits_at_once, 1);
}

// Stopping or pausing has no use for a filter object: none is built for it, so a filter that
// cannot be built does not fail the stop.
TEST_F(FilterManagerTest, StopAndPauseBuildNoFilter) {
  Start();
  ASSERT_TRUE(WaitForRelease());
  engines.counts.refused_spam_level = 90;
  for (const tDWORD state : {kTaskStateStopped, kTaskStatePaused}) {
    SCOPED_TRACE(state);
    const int made = engines.counts.made;
    EXPECT_EQ(manager->SetState(state), 0);
    EXPECT_EQ(manager->filter_object(), nullptr);
    EXPECT_EQ(engines.counts.made, made);
  }
  // A filter that exists hears the new state.
  engines.counts.refused_spam_level = 0;
  ASSERT_EQ(manager->SetState(kTaskStateRunning), 0);
  ASSERT_EQ(manager->SetState(kTaskStatePaused), 0);
  EXPECT_EQ(Check(), ts::errOperationCanceled);  // the filter works only while running
}

// A batch that never ends must not hold the filter object for ever.
TEST_F(FilterManagerTest, AnAbandonedBatchEndsAfterItsHoldTime) {
  manager = std::make_unique<CFilterManager>(task, kIdleMs, /*batch_hold_ms=*/kIdleMs * 20);
  cAntispamSettings settings;
  ASSERT_EQ(manager->SetSettings(&settings), 0);
  ASSERT_EQ(manager->SetState(kTaskStateRunning), 0);
  TrainAction(TrainParams_t::kTrainBegin);
  ASSERT_NE(manager->filter_object(), nullptr);
  EXPECT_TRUE(WaitForRelease());
  // The batch is over: the next filter object goes after the ordinary idle time.
  ASSERT_EQ(Check(), 0);
  EXPECT_TRUE(WaitForRelease());
}

// The state the manager remembers and the worker's thread handle are shared with other
// threads: a state change beside the creation of filter objects, and a stop beside the first
// use that starts the worker (the thread sanitizer build watches both).
TEST_F(FilterManagerTest, StateAndWorkerAreSharedSafely) {
  Start(/*idle_ms=*/1);
  std::thread states([&] {
    for (int i = 0; i < 40; ++i) manager->SetState(kTaskStateRunning);
  });
  for (int i = 0; i < 40; ++i) {
    Check();
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 2));
  }
  states.join();

  CFilterManager fresh(task, kIdleMs);
  cAntispamSettings settings;
  ASSERT_EQ(fresh.SetSettings(&settings), 0);
  std::thread first_use([&] { fresh.SetState(kTaskStateRunning); });
  fresh.Stop();
  first_use.join();
}

TEST_F(FilterManagerTest, MissingLockObjectsRefuseEveryFilterOperation) {
  host.faults().fail_create[ts::IID_LOCKOBJ] = ts::errNoMemory;
  CFilterManager invalid(task, kIdleMs);
  host.faults().fail_create.clear();
  EXPECT_FALSE(invalid.valid());
  tDWORD flags = 0, found = 0;
  EXPECT_EQ(invalid.Process(&flags, 0, &found, message, 0, nullptr), ts::errObjectNotCreated);
  EXPECT_EQ(invalid.SetState(kTaskStateRunning), ts::errObjectNotCreated);
  TrainParams_t request(TrainParams_t::kTrainNotSpam);
  EXPECT_EQ(invalid.Train(&request, message, 0, nullptr), ts::errObjectNotCreated);
  cAntispamLocalDbRequest ban;
  cAntispamLocalDbReport report;
  EXPECT_EQ(RunLocalBaseRequest(task, invalid, message, ban, TS_MSG_RECORD, report),
            ts::errObjectNotCreated);
  EXPECT_EQ(engines.counts.made, 0);
}

TEST_F(FilterManagerTest, ChecksRaceTheIdleReleaseAndSettingsChanges) {
  Start(/*idle_ms=*/1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (Check() != 0) ++failures;
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));  // let releases happen
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      cAntispamSettings settings;
      settings.SpamLevelLow = 40 + i;
      if (manager->SetSettings(&settings) != 0) ++failures;
      cAntispamStatistics total;
      if (manager->ReadCurrentTotal(&total) != 0) ++failures;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(engines.counts.checks, 80);
  EXPECT_TRUE(WaitForRelease());
  EXPECT_EQ(MessagesInTotal(), 80u);  // nothing lost across releases
}

}  // namespace
