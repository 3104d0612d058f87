#include <gtest/gtest.h>

#include <thread>

#include "win32.h"

TEST(CriticalSection, IsRecursiveForItsOwnerAndExcludesOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the owner may enter again
  int shared = 0;
  std::thread other([&] {
    EnterCriticalSection(&cs);
    shared = 2;
    LeaveCriticalSection(&cs);
  });
  shared = 1;
  LeaveCriticalSection(&cs);
  EXPECT_EQ(shared, 1);  // still held once: the other thread cannot have entered
  LeaveCriticalSection(&cs);
  other.join();
  EXPECT_EQ(shared, 2);
  DeleteCriticalSection(&cs);
}
