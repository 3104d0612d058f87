/*
 * Checks Win32 events, first on one thread and then with several threads waiting on the same
 * event. The single-threaded test plays tables of set, reset and wait steps, where each wait's
 * result depends on the state the steps before it left. The threaded tests collect one wait result
 * per thread and read them only after joining, then poll the event to see what the waits did to
 * it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "win32.h"
#include "win32_test_support.h"

using win32_test::kWaitObject0;
using win32_test::kWaitTimeout;
using win32_test::StartWaiters;

namespace {

// A poll waits 0 ms and returns at once; a brief wait allows 15 ms, so it has to block when the
// event is clear.
enum class Op { kSet, kReset, kPoll, kWaitBriefly };

struct Step {
  Op op;
  DWORD wait_result = 0;  // for kPoll and kWaitBriefly
};

struct EventCase {
  const char* name;
  BOOL manual_reset;
  BOOL initial_state;
  std::vector<Step> steps;
};

constexpr Step kSet{Op::kSet};
constexpr Step kReset{Op::kReset};
constexpr Step kPollSignalled{Op::kPoll, WAIT_OBJECT_0};
constexpr Step kPollTimesOut{Op::kPoll, WAIT_TIMEOUT};
constexpr Step kWaitSignalled{Op::kWaitBriefly, WAIT_OBJECT_0};
constexpr Step kWaitTimesOut{Op::kWaitBriefly, WAIT_TIMEOUT};

TEST(Event, SignalStateFollowsSetResetAndWaits) {
  // A successful wait clears an auto-reset event and leaves a manual-reset one set. In the last
  // row two sets in a row leave one signal: the wait takes it and the poll after it times out.
  const EventCase cases[] = {
      {"manual reset, initially set: waits leave it set until reset",
       TRUE,
       TRUE,
       {kPollSignalled, kWaitSignalled, kPollSignalled, kReset, kPollTimesOut, kWaitTimesOut, kSet,
        kPollSignalled, kPollSignalled}},
      {"manual reset, initially clear",
       TRUE,
       FALSE,
       {kPollTimesOut, kWaitTimesOut, kSet, kSet, kWaitSignalled, kReset, kReset, kPollTimesOut}},
      {"auto reset, initially set: one wait consumes the signal",
       FALSE,
       TRUE,
       {kPollSignalled, kPollTimesOut, kWaitTimesOut}},
      {"auto reset: signals do not add up, reset withdraws one",
       FALSE,
       FALSE,
       {kPollTimesOut, kSet, kSet, kWaitSignalled, kPollTimesOut, kSet, kReset, kPollTimesOut}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE event = CreateEventW(nullptr, c.manual_reset, c.initial_state, nullptr);
    ASSERT_NE(event, nullptr);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "step " << i);
      const Step& step = c.steps[i];
      switch (step.op) {
        case Op::kSet:
          EXPECT_TRUE(SetEvent(event));
          break;
        case Op::kReset:
          EXPECT_TRUE(ResetEvent(event));
          break;
        case Op::kPoll:
          EXPECT_EQ(WaitForSingleObject(event, 0), step.wait_result);
          break;
        case Op::kWaitBriefly:
          EXPECT_EQ(WaitForSingleObject(event, 15), step.wait_result);
          break;
      }
    }
    EXPECT_TRUE(CloseHandle(event));
  }
}

TEST(Event, ManualResetReleasesEveryWaiter) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::vector<DWORD> results(4, WAIT_FAILED);
  std::vector<std::thread> waiters =
      StartWaiters(results, [event] { return WaitForSingleObject(event, INFINITE); });
  // Some threads may not be waiting yet, which does not matter: the event stays set, so a late
  // wait returns at once.
  ASSERT_TRUE(SetEvent(event));
  for (std::thread& waiter : waiters) waiter.join();
  for (DWORD result : results) EXPECT_EQ(result, kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0);
  EXPECT_TRUE(CloseHandle(event));
}

// Each signal must let exactly one waiter through: had one let two pass, a later signal would
// find no waiter left and stay behind in the event.
TEST(Event, AutoResetReleasesOneWaiterPerSignal) {
  constexpr int kWaiters = 4;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE passed = CreateSemaphoreW(nullptr, 0, kWaiters, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_NE(passed, nullptr);
  std::vector<DWORD> results(kWaiters, WAIT_FAILED);
  std::vector<std::thread> waiters = StartWaiters(results, [event, passed] {
    DWORD result = WaitForSingleObject(event, INFINITE);
    ReleaseSemaphore(passed, 1, nullptr);
    return result;
  });
  for (int i = 0; i < kWaiters; ++i) {
    ASSERT_TRUE(SetEvent(event));
    // The thread has to report before the next SetEvent: two sets with no wait between them count
    // as one signal, and a thread would then be left waiting forever and hang the join below.
    ASSERT_EQ(WaitForSingleObject(passed, INFINITE), kWaitObject0);
  }
  for (std::thread& waiter : waiters) waiter.join();
  for (DWORD result : results) EXPECT_EQ(result, kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitTimeout);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(CloseHandle(passed));
}

}  // namespace
