// The reader/writer lock of the filter object: any number of readers at once, or one writer.
// A writer that has to wait goes ahead of every reader that arrives after it, so a stream of
// checks reading the settings cannot hold a settings change off for ever.
//
// Built from a critical section and two semaphores (count 0, maximum 0x7FFFFFFF): waiters
// count themselves under the section and sleep on their semaphore outside it; the release that
// frees the lock hands it over before it wakes anyone, so a woken thread already holds it.
//
// Not recursive: a thread must not acquire the lock again while it holds it (a second shared
// acquire blocks as soon as a writer waits). Release is for the holder only; releasing a
// free lock throws errNotLocked.
//
// A wait or a wake that fails throws yra::CheckResultFailedException from the source
// "lock_traits": line kAcquireLine for an acquire, kReleaseLine for a release.
#pragma once

#include <exception>

#include "sdk/tessel/types.h"
#include "win32.h"

namespace antispam_impl {

inline constexpr char kLockSource[] = "lock_traits";
constexpr int32_t kAcquireLine = 58;
constexpr int32_t kReleaseLine = 63;

// The result code of a semaphore wait that answered `wait_result` (not WAIT_OBJECT_0), with
// `last_error` the system's error after it: 0x80010106 for an abandoned wait, else the
// platform code of the system error.
tERROR WaitFailureCode(DWORD wait_result, DWORD last_error);
// The platform code of a system error code.
tERROR SystemErrorCode(DWORD last_error);

class CReadWriteLock {
 public:
  CReadWriteLock();
  // Takes over two semaphores the caller made (either may be null, which makes every wait
  // and wake on it fail).
  CReadWriteLock(HANDLE reader_semaphore, HANDLE writer_semaphore);
  ~CReadWriteLock();
  CReadWriteLock(const CReadWriteLock&) = delete;
  CReadWriteLock& operator=(const CReadWriteLock&) = delete;

  void AcquireShared();
  void AcquireExclusive();
  void Release();

  // The lock's bookkeeping as it stands, read under its section; for diagnostics and tests.
  struct Snapshot {
    LONG waiting_readers;
    LONG waiting_writers;
    LONG holders;  // n > 0: n readers; -1: one writer; 0: free
    DWORD owner;   // the writer's thread, 0xFFFFFFFF when none
  };
  Snapshot Counts();

 private:
  static constexpr LONG kWriter = -1;
  static constexpr DWORD kNoOwner = 0xFFFFFFFF;

  CRITICAL_SECTION section_;
  HANDLE reader_semaphore_;
  HANDLE writer_semaphore_;
  LONG waiting_readers_ = 0;
  LONG waiting_writers_ = 0;
  LONG holders_ = 0;
  DWORD owner_ = kNoOwner;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(CReadWriteLock) == 48, "critical section, two handles, four words");
#endif

// Holds the lock for a scope. A release that fails throws from the destructor, unless the
// scope is already being left by an exception, which then wins.
template <bool kExclusive>
class CLockGuard {
 public:
  explicit CLockGuard(CReadWriteLock& lock) : lock_(lock) {
    if constexpr (kExclusive) {
      lock_.AcquireExclusive();
    } else {
      lock_.AcquireShared();
    }
  }
  ~CLockGuard() noexcept(false) {
    if (std::uncaught_exceptions() > exceptions_) {
      try {
        lock_.Release();
      } catch (...) {
      }
      return;
    }
    lock_.Release();
  }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

 private:
  CReadWriteLock& lock_;
  int exceptions_ = std::uncaught_exceptions();
};

using CSharedLock = CLockGuard<false>;
using CExclusiveLock = CLockGuard<true>;

// A critical section that lives as long as its owner; recursive for the thread in it.
class CCriticalSection {
 public:
  CCriticalSection() { InitializeCriticalSection(&section_); }
  ~CCriticalSection() { DeleteCriticalSection(&section_); }
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

class CSectionGuard {
 public:
  explicit CSectionGuard(CCriticalSection& section) : section_(section) { section_.Enter(); }
  ~CSectionGuard() { section_.Leave(); }
  CSectionGuard(const CSectionGuard&) = delete;
  CSectionGuard& operator=(const CSectionGuard&) = delete;

 private:
  CCriticalSection& section_;
};

}  // namespace antispam_impl
