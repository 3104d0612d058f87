/*
 * Exercises WaitForMultipleObjects in its wait-for-any form: the index it answers, the signal it
 * uses up, waking from another thread and refusal of bad arguments. Events supplies three
 * unsignalled events and closes them at the end of the test; its manual argument decides whether a
 * wait resets the event it answers for.
 */
#include <gtest/gtest.h>

#include <thread>

#include "win32.h"

namespace {

struct Events {
  HANDLE h[3];
  explicit Events(BOOL manual) {
    for (HANDLE& e : h) e = CreateEventW(nullptr, manual, FALSE, nullptr);
  }
  ~Events() {
    for (HANDLE e : h) CloseHandle(e);
  }
};

TEST(WaitForMultipleObjects, AnswersTheLowestSignalledIndexAndConsumesOnlyThatSignal) {
  Events auto_reset(FALSE);
  EXPECT_EQ(WaitForMultipleObjects(3, auto_reset.h, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(auto_reset.h[2]);
  SetEvent(auto_reset.h[1]);
  // Events 1 and 2 are both set, the higher one first. Only event 1 is reset by this wait, so the
  // next answers 2 and the one after times out.
  EXPECT_EQ(WaitForMultipleObjects(3, auto_reset.h, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, auto_reset.h, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, auto_reset.h, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  Events manual(TRUE);
  SetEvent(manual.h[0]);
  EXPECT_EQ(WaitForMultipleObjects(3, manual.h, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(3, manual.h, FALSE, 0), WAIT_OBJECT_0);  // stays set
}

TEST(WaitForMultipleObjects, WakesWhenAnotherThreadSignals) {
  Events events(FALSE);
  // The signal may come before or after the wait begins; the event stays set until a wait takes
  // it, so both orders give index 1.
  std::thread signaller([&] { SetEvent(events.h[1]); });
  EXPECT_EQ(WaitForMultipleObjects(3, events.h, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  signaller.join();

  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 5, nullptr);
  HANDLE pair[2] = {events.h[0], semaphore};
  std::thread releaser([&] { ReleaseSemaphore(semaphore, 1, nullptr); });
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  releaser.join();
  CloseHandle(semaphore);
}

TEST(WaitForMultipleObjects, RefusesBadArguments) {
  Events events(FALSE);
  EXPECT_EQ(WaitForMultipleObjects(0, events.h, FALSE, 0), WAIT_FAILED);
  HANDLE with_null[2] = {events.h[0], nullptr};
  EXPECT_EQ(WaitForMultipleObjects(2, with_null, FALSE, 0), WAIT_FAILED);
}

}  // namespace
