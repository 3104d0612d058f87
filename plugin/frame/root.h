// The host root object and the host functions found through it. The root is stored once by the
// library entry and never cleared; everything not bound to a particular object goes through it.
#pragma once

#include <atomic>

#include "sdk/tessel/object.h"

namespace as {

hOBJECT Root();
void SetRoot(hOBJECT root);

// FindHostFunction through the root: null when there is no root or the host lacks it.
tFuncPtr FindHostFunction(tDWORD iface, tDWORD number, tDWORD flags);

// A host function looked up on first use and kept once found. A miss is not cached, so the
// look-up is retried on the next call. Concurrent first calls may both look it up; they store
// the same value.
template <class Fn>
class HostFunction {
 public:
  constexpr HostFunction(tDWORD iface, tDWORD number, tDWORD flags)
      : iface_(iface), number_(number), flags_(flags) {}

  Fn Get() {
    Fn fn = fn_.load(std::memory_order_acquire);
    if (!fn) {
      fn = reinterpret_cast<Fn>(FindHostFunction(iface_, number_, flags_));
      if (fn) fn_.store(fn, std::memory_order_release);
    }
    return fn;
  }

 private:
  std::atomic<Fn> fn_{nullptr};
  tDWORD iface_, number_, flags_;
};

}  // namespace as
