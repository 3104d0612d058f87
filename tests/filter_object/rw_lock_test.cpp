// The filter's reader/writer lock under real threads. No test depends on timing: a thread
// that must be waiting is waited for through the lock's own counts, and an exclusion that
// does not hold shows as a broken invariant, not as a slow run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/frame/exceptions.h"
#include "plugin/legacy/Mail/Filters/Antispam/rw_lock.h"
#include "sdk/tessel/result_codes.h"

namespace {

using antispam_impl::CExclusiveLock;
using antispam_impl::CReadWriteLock;
using antispam_impl::CSharedLock;

// Counts down to an opening, like std::latch; built on a condition variable because the
// library's atomic waits are not reliable on every target of the tests.
class Gate {
 public:
  explicit Gate(int count) : count_(count) {}
  void CountDown() {
    std::lock_guard lock(mutex_);
    if (--count_ <= 0) opened_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return count_ <= 0; });
  }
  void ArriveAndWait() {
    CountDown();
    Wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int count_;
};

// Waits, without a time limit, until `ready` holds. The threads it waits for are blocked in
// the lock, so this ends as soon as the lock has counted them.
template <class Ready>
void WaitUntil(Ready ready) {
  while (!ready()) std::this_thread::yield();
}

TEST(ReadWriteLock, ReadersShare) {
  CReadWriteLock lock;
  constexpr int kReaders = 4;
  lock.AcquireShared();
  std::atomic<int> inside{0};
  Gate leave(1);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      CSharedLock shared(lock);
      ++inside;
      leave.Wait();
    });
  }
  // Every reader is either in or counted as waiting; with a shared lock all are in.
  WaitUntil([&] { return inside.load() + lock.Counts().waiting_readers == kReaders; });
  EXPECT_EQ(inside.load(), kReaders);
  EXPECT_EQ(lock.Counts().holders, 1 + kReaders);
  leave.CountDown();
  lock.Release();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(lock.Counts().holders, 0);
}

TEST(ReadWriteLock, WritersExcludeEveryoneElse) {
  CReadWriteLock lock;
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kRounds = 300;
  std::atomic<int> writers_inside{0};
  std::atomic<int> readers_inside{0};
  std::atomic<int> violations{0};
  long guarded = 0;  // changed by writers only, read by readers: the lock orders both

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CExclusiveLock exclusive(lock);
        if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0) ++violations;
        const long seen = guarded;
        guarded = seen + 1;
        writers_inside.fetch_sub(1);
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      long last = 0;
      for (int i = 0; i < kRounds; ++i) {
        CSharedLock shared(lock);
        readers_inside.fetch_add(1);
        if (writers_inside.load() != 0 || guarded < last) ++violations;
        last = guarded;
        readers_inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(guarded, long{kWriters} * kRounds);
}

TEST(ReadWriteLock, AWaitingWriterGoesBeforeLaterReaders) {
  CReadWriteLock lock;
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto record = [&](const std::string& who) {
    std::lock_guard guard(order_mutex);
    order.push_back(who);
  };

  lock.AcquireShared();  // a reader holds the lock
  DWORD writer_thread = 0;
  CReadWriteLock::Snapshot seen_by_writer{};
  std::atomic<bool> writer_done{false};
  std::thread writer([&] {
    writer_thread = GetCurrentThreadId();
    {
      CExclusiveLock exclusive(lock);
      seen_by_writer = lock.Counts();
      record("writer");
    }
    writer_done = true;
  });
  WaitUntil([&] { return writer_done.load() || lock.Counts().waiting_writers == 1; });
  EXPECT_FALSE(writer_done.load());  // a reader holds the lock: the writer must wait

  // Readers that come now wait behind the writer, although only a reader holds the lock;
  // when the writer is done they are let in together.
  constexpr int kLateReaders = 3;
  Gate all_inside(kLateReaders);
  std::atomic<int> readers_in{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kLateReaders; ++i) {
    readers.emplace_back([&] {
      CSharedLock shared(lock);
      ++readers_in;
      record("reader");
      all_inside.ArriveAndWait();
    });
  }
  WaitUntil([&] { return readers_in.load() + lock.Counts().waiting_readers == kLateReaders; });
  EXPECT_EQ(readers_in.load(), 0);
  EXPECT_EQ(lock.Counts().holders, 1);

  lock.Release();
  writer.join();
  for (std::thread& t : readers) t.join();
  ASSERT_EQ(order.size(), 1u + kLateReaders);
  EXPECT_EQ(order[0], "writer");
  EXPECT_EQ(seen_by_writer.holders, -1);
  EXPECT_EQ(seen_by_writer.owner, writer_thread);
  const auto counts = lock.Counts();
  EXPECT_EQ(counts.holders, 0);
  EXPECT_EQ(counts.owner, 0xFFFFFFFFu);
  EXPECT_EQ(counts.waiting_writers, 0);
  EXPECT_EQ(counts.waiting_readers, 0);
}

void ExpectLockFailure(const yra::CheckResultFailedException& e, int32_t line, tERROR code) {
  EXPECT_EQ(e.File(), "lock_traits");
  EXPECT_EQ(e.Line(), line);
  EXPECT_EQ(e.Code(), code);
}

TEST(ReadWriteLock, FailedWaitsAndWakesThrowFromLockTraits) {
  // Without semaphores every wait and every wake fails, with the system's invalid handle.
  CReadWriteLock lock(nullptr, nullptr);
  lock.AcquireShared();  // free: no wait
  try {
    lock.AcquireExclusive();  // held: the writer counts itself and waits
    ADD_FAILURE() << "the wait did not fail";
  } catch (const yra::CheckResultFailedException& e) {
    ExpectLockFailure(e, 58, ts::errPlatformInvalidHandle);
  }
  try {
    lock.Release();  // the last reader wakes the counted writer
    ADD_FAILURE() << "the wake did not fail";
  } catch (const yra::CheckResultFailedException& e) {
    ExpectLockFailure(e, 63, ts::errPlatformInvalidHandle);
  }

  CReadWriteLock free_lock;
  try {
    free_lock.Release();
    ADD_FAILURE() << "a free lock was released";
  } catch (const yra::CheckResultFailedException& e) {
    ExpectLockFailure(e, 63, ts::errNotLocked);
  }
}

TEST(ReadWriteLock, AGuardThrowsAFailedReleaseUnlessAnotherExceptionIsOnItsWay) {
  for (const bool other_exception : {false, true}) {
    SCOPED_TRACE(other_exception ? "leaving by an exception" : "leaving normally");
    CReadWriteLock lock(nullptr, nullptr);
    auto scope = [&] {
      CSharedLock shared(lock);
      EXPECT_THROW(lock.AcquireExclusive(), yra::CheckResultFailedException);
      if (other_exception) throw std::runtime_error("the scope's own failure");
    };
    if (other_exception) {
      EXPECT_THROW(scope(), std::runtime_error);
    } else {
      EXPECT_THROW(scope(), yra::CheckResultFailedException);
    }
  }
}

TEST(ReadWriteLock, CodesOfFailedWaits) {
  struct Case {
    DWORD wait;
    DWORD last_error;
    tERROR code;
  };
  const Case cases[] = {
      {WAIT_ABANDONED, 0, ts::errPlatformWaitAbandoned},
      {WAIT_ABANDONED, ERROR_INVALID_HANDLE, ts::errPlatformWaitAbandoned},
      {WAIT_FAILED, ERROR_INVALID_HANDLE, ts::errPlatformInvalidHandle},
      {WAIT_FAILED, ERROR_ACCESS_DENIED, ts::errPlatformUnspecified},
      {WAIT_TIMEOUT, 0, ts::errPlatformUnspecified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wait << " / " << c.last_error);
    EXPECT_EQ(antispam_impl::WaitFailureCode(c.wait, c.last_error), c.code);
  }
}

}  // namespace
