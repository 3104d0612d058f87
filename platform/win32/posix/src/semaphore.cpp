/*
 * Implements semaphores as a count between 0 and maximum_, guarded by the base class's mutex_.
 * ReleaseSemaphore raises the count and wakes waiters; each successful wait takes one unit through
 * ConsumeSignal.
 */
#include <new>

#include "kernel_object.h"
#include "win32.h"

namespace {

class Semaphore final : public win32::KernelObject {
 public:
  Semaphore(LONG initial_count, LONG maximum_count)
      : count_(initial_count), maximum_(maximum_count) {}

  // REQUIRES: release_count > 0.
  bool Release(LONG release_count, LPLONG previous_count) {
    {
      // With a maximum of 5 and a count of 4, releasing 2 exceeds the remaining 1, so the count
      // stays 4.
      std::lock_guard lock(mutex_);
      // Written as a difference so that no count near the maximum can overflow.
      if (release_count > maximum_ - count_) return false;
      if (previous_count) *previous_count = count_;
      count_ += release_count;
      // One unit can satisfy only one waiter; several units may satisfy several.
      if (release_count == 1) {
        changed_.notify_one();
      } else {
        changed_.notify_all();
      }
    }
    NotifyAnyWaiters();
    return true;
  }

 private:
  bool IsSignalled() const override { return count_ > 0; }
  // Runs under the same lock as the IsSignalled check, so the count cannot drop below 0.
  void ConsumeSignal() override { --count_; }

  LONG count_;
  const LONG maximum_;
};

}  // namespace

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count,
                               LPCWSTR name) {
  if (name || maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* object = new (std::nothrow) Semaphore(initial_count, maximum_count);
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return object->AsHandle();
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count) {
  auto* target = win32::ObjectOf<Semaphore>(semaphore);
  if (!target) return FALSE;
  // A negative count would pass the maximum check and lower the semaphore's count.
  if (release_count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!target->Release(release_count, previous_count)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}
