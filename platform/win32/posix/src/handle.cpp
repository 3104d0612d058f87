#include <chrono>
#include <vector>

#include "kernel_object.h"
#include "win32.h"

namespace win32 {

DWORD KernelObject::Wait(DWORD milliseconds) {
  std::unique_lock lock(mutex_);
  auto signalled = [this] { return IsSignalled(); };
  if (milliseconds == INFINITE) {
    changed_.wait(lock, signalled);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled)) {
    return WAIT_TIMEOUT;
  }
  ConsumeSignal();
  return WAIT_OBJECT_0;
}

bool KernelObject::TryConsume() {
  std::lock_guard lock(mutex_);
  if (!IsSignalled()) return false;
  ConsumeSignal();
  return true;
}

// Waits for any of several objects go through one process-wide condition: an object's own
// condition wakes only those waiting for it alone. A waiter checks the objects while holding
// the process-wide lock, and a signaller takes that lock after changing the object, so no
// signal falls between the check and the wait.
namespace {
std::mutex g_any_mutex;
std::condition_variable g_any_changed;
}  // namespace

void KernelObject::NotifyAnyWaiters() {
  std::lock_guard lock(g_any_mutex);
  g_any_changed.notify_all();
}

}  // namespace win32

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                    DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles || wait_all) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<win32::KernelObject*> targets;
  for (DWORD i = 0; i < count; ++i) {
    auto* target = win32::ObjectOf<win32::KernelObject>(handles[i]);
    if (!target) {
      for (auto* t : targets) t->Release();
      return WAIT_FAILED;
    }
    target->AddRef();
    targets.push_back(target);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD result = WAIT_TIMEOUT;
  {
    std::unique_lock lock(win32::g_any_mutex);
    for (;;) {
      // The lowest index wins when several are signalled, as on Windows.
      for (DWORD i = 0; i < count && result == WAIT_TIMEOUT; ++i)
        if (targets[i]->TryConsume()) result = WAIT_OBJECT_0 + i;
      if (result != WAIT_TIMEOUT) break;
      if (milliseconds == INFINITE) {
        win32::g_any_changed.wait(lock);
      } else if (win32::g_any_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
        for (DWORD i = 0; i < count && result == WAIT_TIMEOUT; ++i)
          if (targets[i]->TryConsume()) result = WAIT_OBJECT_0 + i;
        break;
      }
    }
  }
  if (result != WAIT_TIMEOUT) targets[result - WAIT_OBJECT_0]->Settle();
  for (auto* t : targets) t->Release();
  return result;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  auto* target = win32::ObjectOf<win32::KernelObject>(object);
  if (!target) return WAIT_FAILED;
  // Another thread may close the handle while this one waits; the object must outlive the wait.
  target->AddRef();
  DWORD result = target->Wait(milliseconds);
  if (result == WAIT_OBJECT_0) target->Settle();
  target->Release();
  return result;
}

BOOL WINAPI CloseHandle(HANDLE object) {
  auto* target = win32::ObjectOf<win32::KernelObject>(object);
  if (!target) return FALSE;
  target->Release();
  return TRUE;
}
