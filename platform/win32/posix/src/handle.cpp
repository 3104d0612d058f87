#include <chrono>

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

}  // namespace win32

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  auto* target = win32::ObjectOf<win32::KernelObject>(object);
  if (!target) return WAIT_FAILED;
  // Another thread may close the handle while this one waits; the object must outlive the wait.
  target->AddRef();
  DWORD result = target->Wait(milliseconds);
  target->Release();
  return result;
}

BOOL WINAPI CloseHandle(HANDLE object) {
  auto* target = win32::ObjectOf<win32::KernelObject>(object);
  if (!target) return FALSE;
  target->Release();
  return TRUE;
}
