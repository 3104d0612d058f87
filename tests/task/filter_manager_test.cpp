#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/components/message_stream.h"
#include "plugin/frame/entry.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/task/filter_manager.h"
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
  Start();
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
