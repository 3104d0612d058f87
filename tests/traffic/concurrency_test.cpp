#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/yra/updater.h"
#include "plugin/task/task.h"
#include "tests/traffic/traffic_fixture.h"

namespace traffic_test {
namespace {

using ot::antispam::kTaskStateRunning;
using ot::antispam::kTaskStateStopped;

class TrafficThreads : public TrafficTest {};

// Connections come and go on several threads while the task stops, starts and takes new
// settings. A message met by a running task is checked and marked; one that finds the task
// stopped, or its connection without a filter, goes on untouched; nothing fails.
TEST_F(TrafficThreads, ConnectionsOnSeveralThreadsWhileTheTaskStopsAndStarts) {
  StartTask();
  constexpr int kThreads = 4;
  constexpr int kMessagesEach = 12;
  constexpr int kRestarts = 8;
  const uint32_t protocols[] = {tp::kProtocolImap, tp::kProtocolPop3, tp::kProtocolSmtp};
  const std::string message = Message();
  std::atomic<bool> restarting{true};
  std::atomic<int> marked{0}, untouched{0}, faults{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMessagesEach || restarting; ++i) {
        host::TrafficDriver driver(host.Traffic(), protocols[(t + i) % 3], 100 + t, i);
        if (driver.Open() != 0) ++faults;
        const auto delivery = driver.Deliver(0, message);
        if (delivery.answer != 0 || (delivery.result && *delivery.result != 0)) ++faults;
        if (delivery.replaced == 1 && Marked(delivery.bytes))
          ++marked;
        else if (delivery.replaced == 0 && delivery.bytes == message)
          ++untouched;
        else
          ++faults;
      }
    });
  }
  for (int i = 0; i < kRestarts; ++i) {
    EXPECT_EQ(SetState(kTaskStateStopped), 0);
    EXPECT_EQ(SetState(kTaskStateRunning), 0);
    EXPECT_EQ(SetSettings(BothDirections()), 0);
  }
  restarting = false;
  for (auto& t : threads) t.join();

  EXPECT_EQ(faults, 0);
  EXPECT_GE(marked + untouched, kThreads * kMessagesEach);
  EXPECT_EQ(engine.checks, marked);
  // Running for good now: every protocol's messages are checked again.
  for (uint32_t protocol : protocols) {
    host::TrafficDriver driver(host.Traffic(), protocol, 1, 2);
    ASSERT_EQ(driver.Open(), 0);
    EXPECT_TRUE(Marked(driver.Deliver(0, message).bytes));
  }
}

TEST_F(TrafficThreads, ClosingTheTaskWaitsForTheMessageInProgress) {
  StartTask();
  host::TrafficDriver driver(host.Traffic(), tp::kProtocolImap, 5, 6);
  ASSERT_EQ(driver.Open(), 0);
  engine.Hold();
  host::TrafficDriver::Delivery delivery;
  std::thread on_its_way([&] { delivery = driver.Deliver(0, Message()); });
  engine.WaitUntilHeld();

  std::atomic<bool> closed{false};
  std::thread closing([&] {
    EXPECT_EQ(CloseTask(), 0);
    closed = true;
  });
  // Time for a close that does not wait to get on with its first steps, of which dropping the
  // updater subscription shows.
  for (int i = 0; i < 100 && host.Updater().SubscriberCount() == 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(host.Updater().SubscriberCount(), 1u) << "the close went on during the message";
  EXPECT_FALSE(closed);
  engine.Open();
  on_its_way.join();
  closing.join();

  EXPECT_EQ(delivery.answer, 0);
  EXPECT_EQ(delivery.result, 0u);
  EXPECT_TRUE(Marked(delivery.bytes));
  EXPECT_EQ(driver.Deliver(0, Message()).answer, 1);
}

}  // namespace
}  // namespace traffic_test
