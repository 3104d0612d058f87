// Helpers for the Win32 subset tests. The same tests run against the system's own functions on
// Windows, where WCHAR is wchar_t and the constants carry the system's (partly signed) types.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "win32.h"

namespace win32_test {

// Typed as WaitForSingleObject and GetLastError answer, so that comparisons never mix signs.
inline constexpr DWORD kWaitObject0 = WAIT_OBJECT_0;
inline constexpr DWORD kWaitTimeout = WAIT_TIMEOUT;
inline constexpr DWORD kWaitFailed = WAIT_FAILED;

// Host text is char16_t everywhere; Win32 takes WCHAR, a 16-bit wchar_t on Windows.
inline LPWSTR Wide(char16_t* text) {
  return reinterpret_cast<LPWSTR>(text);
}
inline LPCWSTR Wide(const char16_t* text) {
  return reinterpret_cast<LPCWSTR>(text);
}

// Starts one thread per result slot, each storing what wait() answers, and returns once every
// thread is about to call it. The short sleep then makes it likely that all of them are blocked
// inside the wait, so that wake-ups are exercised; no outcome may depend on it.
inline std::vector<std::thread> StartWaiters(std::vector<DWORD>& results,
                                             const std::function<DWORD()>& wait) {
  const auto count = static_cast<LONG>(results.size());
  HANDLE ready = CreateSemaphoreW(nullptr, 0, count, nullptr);
  std::vector<std::thread> waiters;
  for (DWORD& result : results) {
    waiters.emplace_back([&result, wait, ready] {
      ReleaseSemaphore(ready, 1, nullptr);
      result = wait();
    });
  }
  for (LONG i = 0; i < count; ++i) WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
  Sleep(20);
  return waiters;
}

}  // namespace win32_test
