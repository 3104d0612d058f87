/*
 * Implements a read-write lock with counters guarded by a critical section and one semaphore each
 * for waiting readers and writers. `holders_` is 0 when free, kWriter under a writer, and
 * otherwise the number of readers. A thread that cannot enter counts itself as waiting and blocks;
 * Release assigns the lock to it before waking it.
 */
#include "plugin/legacy/Mail/Filters/Antispam/rw_lock.h"

#include "plugin/frame/exceptions.h"
#include "sdk/tessel/result_codes.h"

namespace antispam_impl {
namespace {

constexpr LONG kMaximumCount = 0x7FFFFFFF;

// Starts at zero, so a waiter blocks until Release raises the count.
HANDLE NewSemaphore() {
  return CreateSemaphoreW(nullptr, 0, kMaximumCount, nullptr);
}

[[noreturn]] void Throw(int32_t line, tERROR code) {
  throw yra::CheckResultFailedException(kLockSource, line, code);
}

// Waits for the hand-over that the releasing thread has already counted for this one.
void Wait(HANDLE semaphore) {
  const DWORD wait = WaitForSingleObject(semaphore, INFINITE);
  if (wait != WAIT_OBJECT_0) Throw(kAcquireLine, WaitFailureCode(wait, GetLastError()));
}

class Section {
 public:
  explicit Section(CRITICAL_SECTION& section) : section_(section) {
    EnterCriticalSection(&section_);
  }
  ~Section() { LeaveCriticalSection(&section_); }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

 private:
  CRITICAL_SECTION& section_;
};

}  // namespace

tERROR SystemErrorCode(DWORD last_error) {
  return last_error == ERROR_INVALID_HANDLE ? ts::errPlatformInvalidHandle
                                            : ts::errPlatformUnspecified;
}

tERROR WaitFailureCode(DWORD wait_result, DWORD last_error) {
  return wait_result == WAIT_ABANDONED ? ts::errPlatformWaitAbandoned : SystemErrorCode(last_error);
}

CReadWriteLock::CReadWriteLock() : CReadWriteLock(NewSemaphore(), NewSemaphore()) {}

CReadWriteLock::CReadWriteLock(HANDLE reader_semaphore, HANDLE writer_semaphore)
    : reader_semaphore_(reader_semaphore), writer_semaphore_(writer_semaphore) {
  InitializeCriticalSection(&section_);
}

CReadWriteLock::~CReadWriteLock() {
  if (writer_semaphore_) CloseHandle(writer_semaphore_);
  if (reader_semaphore_) CloseHandle(reader_semaphore_);
  DeleteCriticalSection(&section_);
}

void CReadWriteLock::AcquireShared() {
  {
    Section section(section_);
    // A waiting writer holds back new readers, so a stream of them cannot starve it. A thread must
    // not take the shared lock twice: with a writer queued in between, both would wait forever.
    if (waiting_writers_ == 0 && holders_ != kWriter) {
      ++holders_;
      return;
    }
    ++waiting_readers_;
  }
  // Waits outside the section; Release needs the section to do the waking.
  Wait(reader_semaphore_);
}

void CReadWriteLock::AcquireExclusive() {
  {
    Section section(section_);
    // The owner is not compared, so a thread asking again while it holds the lock waits for
    // itself.
    if (holders_ == 0) {
      holders_ = kWriter;
      owner_ = GetCurrentThreadId();
      return;
    }
    ++waiting_writers_;
  }
  Wait(writer_semaphore_);
  // Release has already set `holders_` to kWriter; until this line `owner_` still reads kNoOwner.
  Section section(section_);
  owner_ = GetCurrentThreadId();
}

void CReadWriteLock::Release() {
  tERROR failure = ts::kOk;
  {
    Section section(section_);
    if (holders_ == 0) {
      failure = ts::errNotLocked;
    } else {
      if (holders_ == kWriter) {
        holders_ = 0;
        owner_ = kNoOwner;
      } else {
        --holders_;
      }
      // The lock passes to the woken threads here, before they run: nobody can slip in
      // between the wake and the waiter's return.
      if (holders_ == 0 && waiting_writers_ > 0) {
        holders_ = kWriter;
        --waiting_writers_;
        if (!ReleaseSemaphore(writer_semaphore_, 1, nullptr))
          failure = SystemErrorCode(GetLastError());
      } else if (holders_ == 0 && waiting_readers_ > 0) {
        // With three waiting readers, `holders_` becomes 3 and one call raises the semaphore by 3.
        const LONG woken = waiting_readers_;
        holders_ = woken;
        waiting_readers_ = 0;
        if (!ReleaseSemaphore(reader_semaphore_, woken, nullptr))
          failure = SystemErrorCode(GetLastError());
      }
    }
  }
  if (ts::Failed(failure)) Throw(kReleaseLine, failure);
}

CReadWriteLock::Snapshot CReadWriteLock::Counts() {
  // Taken under the section, so the four values belong to the same moment.
  Section section(section_);
  return {waiting_readers_, waiting_writers_, holders_, owner_};
}

}  // namespace antispam_impl
