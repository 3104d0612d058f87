/*
 * Implements events as a flag guarded by the base class's mutex_. SetEvent and ResetEvent change
 * the flag, while waits in the base class read it through IsSignalled and take it through
 * ConsumeSignal.
 */
#include <new>

#include "kernel_object.h"
#include "win32.h"

namespace {

class Event final : public win32::KernelObject {
 public:
  Event(bool manual_reset, bool initial_state)
      : manual_reset_(manual_reset), signalled_(initial_state) {}

  void Set() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
      // An auto-reset event lets one waiter through; waking the others would only send them
      // back.
      if (manual_reset_) {
        changed_.notify_all();
      } else {
        changed_.notify_one();
      }
    }
    // Called after mutex_ is released: a wait on several objects locks the process-wide mutex
    // first and the object's second, so nesting them the other way round could deadlock.
    NotifyAnyWaiters();
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }

 private:
  bool IsSignalled() const override { return signalled_; }
  void ConsumeSignal() override {
    // Setting an auto-reset event twice before a wait still lets only one wait through.
    if (!manual_reset_) signalled_ = false;
  }

  const bool manual_reset_;
  bool signalled_;
};

}  // namespace

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state,
                           LPCWSTR name) {
  if (name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* object = new (std::nothrow) Event(manual_reset != FALSE, initial_state != FALSE);
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return object->AsHandle();
}

BOOL WINAPI SetEvent(HANDLE event) {
  auto* target = win32::ObjectOf<Event>(event);
  // ObjectOf has already set the last error when it answers null.
  if (!target) return FALSE;
  target->Set();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
  auto* target = win32::ObjectOf<Event>(event);
  if (!target) return FALSE;
  target->Reset();
  return TRUE;
}
