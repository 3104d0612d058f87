// When a reader of a shared file next asks it whether another process committed: at most once
// per interval, so that checks on many threads cost a clock read, not a query.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace engine::sqlite {

class ChangeWatch {
 public:
  explicit ChangeWatch(std::chrono::milliseconds interval) : interval_(interval) {}

  // True for the first caller after the interval has passed since the last true.
  bool Due() {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t next = next_.load(std::memory_order_relaxed);
    if (now < next) return false;
    return next_.compare_exchange_strong(next, now + interval_.count(), std::memory_order_relaxed);
  }

 private:
  const std::chrono::nanoseconds interval_;
  std::atomic<int64_t> next_{0};
};

}  // namespace engine::sqlite
