/*
 * Drives semaphores through scripted waits and releases, and checks the count they keep, the
 * limits set at creation and the waking of blocked threads. Take, Give and GiveTooMany build the
 * steps, which the first test replays in order on one semaphore per case, so each expectation
 * depends on the steps before it. The other tests call the API directly.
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

struct Step {
  bool release;   // otherwise a wait of 0 ms
  LONG count;     // for a release
  DWORD expect;   // wait result, or for a release 0 on success and the last error on failure
  LONG previous;  // count before a successful release
};

Step Take(DWORD result) {
  return {false, 0, result, 0};
}
// previous is the count before the release adds to it: Give(1, 2) expects 2 to be reported and
// leaves 3.
Step Give(LONG count, LONG previous) {
  return {true, count, 0, previous};
}
Step GiveTooMany(LONG count) {
  return {true, count, ERROR_TOO_MANY_POSTS, 0};
}

struct SemaphoreCase {
  const char* name;
  LONG initial;
  LONG maximum;
  std::vector<Step> steps;
};

TEST(Semaphore, CountFollowsWaitsAndReleasesWithinTheMaximum) {
  // The largest value a LONG holds. With the count already there, a bound check made on count plus
  // release would overflow and could let the release through.
  const LONG kLargest = 0x7FFFFFFF;
  // In the first case the count runs 2, 1, 0, times out, rises to 3, refuses one more, then runs
  // 2, 3, 2, 1, 0 and times out again.
  const SemaphoreCase cases[] = {
      {"waits take the initial count, releases add up to the maximum",
       2,
       3,
       {Take(WAIT_OBJECT_0), Take(WAIT_OBJECT_0), Take(WAIT_TIMEOUT), Give(3, 0), GiveTooMany(1),
        Take(WAIT_OBJECT_0), Give(1, 2), Take(WAIT_OBJECT_0), Take(WAIT_OBJECT_0),
        Take(WAIT_OBJECT_0), Take(WAIT_TIMEOUT)}},
      {"a release past the maximum changes nothing",
       0,
       1,
       {GiveTooMany(2), Take(WAIT_TIMEOUT), Give(1, 0), GiveTooMany(1), Take(WAIT_OBJECT_0),
        Take(WAIT_TIMEOUT)}},
      {"the largest maximum cannot be passed by overflow",
       kLargest - 1,
       kLargest,
       {Give(1, kLargest - 1), GiveTooMany(1), GiveTooMany(kLargest), Take(WAIT_OBJECT_0),
        Give(1, kLargest - 1)}},
  };
  for (const SemaphoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE semaphore = CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr);
    ASSERT_NE(semaphore, nullptr);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "step " << i);
      const Step& step = c.steps[i];
      if (!step.release) {
        EXPECT_EQ(WaitForSingleObject(semaphore, 0), step.expect);
      } else if (step.expect == 0) {
        // No count is ever -1, so a previous count left unwritten cannot match.
        LONG previous = -1;
        EXPECT_TRUE(ReleaseSemaphore(semaphore, step.count, &previous));
        EXPECT_EQ(previous, step.previous);
      } else {
        EXPECT_FALSE(ReleaseSemaphore(semaphore, step.count, nullptr));
        EXPECT_EQ(GetLastError(), step.expect);
      }
    }
    EXPECT_TRUE(CloseHandle(semaphore));
  }
}

TEST(Semaphore, CreationRefusesCountsOutsideTheMaximum) {
  // The first two rows put initial outside 0..maximum; the last two have a maximum that is not
  // positive.
  const struct {
    LONG initial;
    LONG maximum;
  } cases[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "initial " << c.initial << ", maximum " << c.maximum);
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  }
}

TEST(Semaphore, ReleaseLetsThroughAsManyWaitersAsItsCount) {
  constexpr LONG kWaiters = 3;
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, nullptr);
  ASSERT_NE(semaphore, nullptr);
  std::vector<DWORD> results(kWaiters, WAIT_FAILED);
  // Each thread holds a reference to its slot, so results must be neither resized nor read before
  // the joins.
  std::vector<std::thread> waiters =
      StartWaiters(results, [semaphore] { return WaitForSingleObject(semaphore, INFINITE); });
  // This single release has to free all three threads; if it woke fewer, a join below would never
  // return.
  ASSERT_TRUE(ReleaseSemaphore(semaphore, kWaiters, nullptr));
  for (std::thread& waiter : waiters) waiter.join();
  for (DWORD result : results) EXPECT_EQ(result, kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), kWaitTimeout);  // the waiters took it all
  EXPECT_TRUE(CloseHandle(semaphore));
}

}  // namespace
