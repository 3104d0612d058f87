// Kernel objects behind HANDLEs: a handle is the address of a KernelObject. Each object counts
// its references (the handle, a running thread, a wait in progress) so that closing a handle
// never pulls an object out from under a thread that still uses it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "win32.h"

namespace win32 {

class KernelObject {
 public:
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  HANDLE AsHandle() { return static_cast<KernelObject*>(this); }

  void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Blocks until the object is signalled (consuming the signal where the type does) or the
  // time runs out: WAIT_OBJECT_0 or WAIT_TIMEOUT.
  DWORD Wait(DWORD milliseconds);

  // Takes the signal if the object is signalled now; never blocks on the object.
  bool TryConsume();

  // Wakes the threads waiting for any of several objects. Called after a state change that can
  // signal an object, outside the object's own lock.
  static void NotifyAnyWaiters();

 protected:
  KernelObject() = default;
  virtual ~KernelObject() = default;

  // REQUIRES: mutex_ held.
  virtual bool IsSignalled() const = 0;
  // Called with mutex_ held after a wait saw the object signalled.
  virtual void ConsumeSignal() {}

 public:
  // Called with no lock held after a wait answered this object signalled, before the wait
  // returns: what must be over before the waiter goes on (a thread's last instructions).
  virtual void Settle() {}

 protected:
  // Guards the state of the derived object; changed_ is notified whenever that state changes.
  std::mutex mutex_;
  std::condition_variable changed_;

 private:
  std::atomic<int> references_{1};
};

// The object behind a handle if it is a T; otherwise null with ERROR_INVALID_HANDLE. Handles
// that were never returned by this subset, or were closed, cannot be told apart from valid
// ones: using them is undefined, as on Windows.
template <class T>
T* ObjectOf(HANDLE handle) {
  T* object = handle ? dynamic_cast<T*>(static_cast<KernelObject*>(handle)) : nullptr;
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace win32
