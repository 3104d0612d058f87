/*
 * Runs a table of Win32 calls against null handles and against real objects of another kind,
 * expecting the same error from each. Make supplies the object a row asks for, the row's lambda
 * makes the call, and a real object is then closed to show that its handle outlived the failure.
 */
#include <gtest/gtest.h>

#include "win32.h"
#include "win32_test_support.h"

using win32_test::kWaitFailed;

namespace {

DWORD WINAPI ReturnAtOnce(LPVOID) {
  return 0;
}

enum class Kind { kNone, kEvent, kSemaphore, kThread };

// Event and semaphore start unsignalled, so a later zero wait times out unless the call under test
// changed them. The caller closes what it gets.
HANDLE Make(Kind kind) {
  switch (kind) {
    case Kind::kEvent:
      return CreateEventW(nullptr, TRUE, FALSE, nullptr);
    case Kind::kSemaphore:
      return CreateSemaphoreW(nullptr, 0, 1, nullptr);
    case Kind::kThread:
      return CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
    case Kind::kNone:
      break;
  }
  return nullptr;
}

// Every call on a null handle, or on a handle of the wrong kind of object, fails with
// ERROR_INVALID_HANDLE and leaves the object as it was.
TEST(Handle, CallsOnAMissingOrForeignObjectFail) {
  const struct {
    const char* name;
    Kind kind;
    BOOL (*call)(HANDLE);
  } cases[] = {
      {"wait on null", Kind::kNone,
       [](HANDLE h) -> BOOL { return WaitForSingleObject(h, 0) != kWaitFailed; }},
      {"close null", Kind::kNone, [](HANDLE h) { return CloseHandle(h); }},
      {"set null", Kind::kNone, [](HANDLE h) { return SetEvent(h); }},
      {"set a semaphore", Kind::kSemaphore, [](HANDLE h) { return SetEvent(h); }},
      {"reset a semaphore", Kind::kSemaphore, [](HANDLE h) { return ResetEvent(h); }},
      {"set a thread", Kind::kThread, [](HANDLE h) { return SetEvent(h); }},
      {"release null", Kind::kNone, [](HANDLE h) { return ReleaseSemaphore(h, 1, nullptr); }},
      {"release an event", Kind::kEvent, [](HANDLE h) { return ReleaseSemaphore(h, 1, nullptr); }},
      {"exit code of an event", Kind::kEvent,
       [](HANDLE h) {
         DWORD code = 0;
         return GetExitCodeThread(h, &code);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE object = Make(c.kind);
    // A failed creation stops the test here instead of passing for a null-handle row.
    ASSERT_EQ(object == nullptr, c.kind == Kind::kNone);
    SetLastError(0);
    EXPECT_FALSE(c.call(object));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    if (object) {
      // Untouched: neither an event nor a semaphore was signalled by the failed call.
      if (c.kind != Kind::kThread) {
        // Threads are skipped because ReturnAtOnce may have finished by now, and an ended thread
        // is signalled.
        EXPECT_EQ(WaitForSingleObject(object, 0), DWORD{WAIT_TIMEOUT});
      }
      EXPECT_TRUE(CloseHandle(object));
    }
  }
}

}  // namespace
