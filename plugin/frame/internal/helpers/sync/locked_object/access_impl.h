// An interface pointer that one thread may drop while others call through it. The critical
// section orders the drop against the calls: a call in progress finishes before the pointer is
// dropped, and every call after the drop fails loudly instead of reaching a dead object.
#pragma once

#include "plugin/frame/exceptions.h"
#include "win32.h"

namespace as {

template <class I>
class AccessImpl {
 public:
  // Holds the critical section while the caller uses the object.
  class Access {
   public:
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    ~Access() { LeaveCriticalSection(&owner_.section_); }

    I& operator*() const {
      if (!owner_.object_) throw yra::LogicError("Released object access attempt");
      return *owner_.object_;
    }
    I* operator->() const { return &**this; }
    // Whether the object is still there, asked without throwing.
    explicit operator bool() const { return owner_.object_ != nullptr; }

   private:
    friend class AccessImpl;
    explicit Access(AccessImpl& owner) : owner_(owner) { EnterCriticalSection(&owner_.section_); }

    AccessImpl& owner_;
  };

  // Not owning: the holder keeps the object alive until it has called Release.
  explicit AccessImpl(I* object) : object_(object) { InitializeCriticalSection(&section_); }
  ~AccessImpl() { DeleteCriticalSection(&section_); }
  AccessImpl(const AccessImpl&) = delete;
  AccessImpl& operator=(const AccessImpl&) = delete;

  // For several calls under one lock.
  Access Lock() { return Access(*this); }
  // For one call: `guarded->Method()` keeps the lock until the call returns.
  Access operator->() { return Access(*this); }

  // Waits for the call in progress, if any.
  void Release() {
    Access access(*this);
    object_ = nullptr;
  }

 private:
  I* object_;
  CRITICAL_SECTION section_;
};

}  // namespace as
