// Host lock objects (interface 17) as the plug-in uses them: Lock(1) where the caller changes
// the guarded data, Lock(0) where it only reads. A missing lock object (its creation failed)
// guards nothing, and the guarded code runs unlocked.
#pragma once

#include "sdk/tessel/ids.h"
#include "sdk/tessel/object.h"

namespace as {

constexpr tDWORD kLockChange = 1;
constexpr tDWORD kLockRead = 0;

// Creates a lock object as a child of `parent` (CreateObjectQuick, interface 17).
inline tERROR CreateHostLock(hOBJECT parent, tPID pid, hOBJECT* lock) {
  *lock = nullptr;
  return parent->sys->CreateObjectQuick(parent, lock, ts::IID_LOCKOBJ, pid, 0);
}

class HostLockGuard {
 public:
  HostLockGuard(hOBJECT lock, tDWORD mode) : lock_(lock) {
    if (lock_) ts::MethodsOf<tLockMethods>(lock_)->Lock(lock_, mode);
  }
  ~HostLockGuard() {
    if (lock_) ts::MethodsOf<tLockMethods>(lock_)->Unlock(lock_, 0);
  }
  HostLockGuard(const HostLockGuard&) = delete;
  HostLockGuard& operator=(const HostLockGuard&) = delete;

 private:
  hOBJECT lock_;
};

}  // namespace as
