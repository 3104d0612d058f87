// The host root object and the host functions found through it. The root is stored once by the
// library entry and never cleared; everything not bound to a particular object goes through it.
#pragma once

#include <atomic>
#include <cstdint>

#include "sdk/tessel/object.h"

namespace as {

hOBJECT Root();
void SetRoot(hOBJECT root);
// Changes whenever a different root is stored: what was looked up through the old root does
// not belong to the new one.
uint32_t RootGeneration();

// FindHostFunction through the root: null when there is no root or the host lacks it.
tFuncPtr FindHostFunction(tDWORD iface, tDWORD number, tDWORD flags);

// A host function looked up on first use and kept once found, for as long as the root stays
// the same. A miss is not cached, so the look-up is retried on the next call. Concurrent first
// calls may both look it up; they store the same value.
template <class Fn>
class HostFunction {
 public:
  constexpr HostFunction(tDWORD iface, tDWORD number, tDWORD flags)
      : iface_(iface), number_(number), flags_(flags) {}

  Fn Get() {
    const uint32_t generation = RootGeneration();
    Fn fn = fn_.load(std::memory_order_acquire);
    if (!fn || generation_.load(std::memory_order_acquire) != generation) {
      fn = reinterpret_cast<Fn>(FindHostFunction(iface_, number_, flags_));
      if (fn) {
        generation_.store(generation, std::memory_order_release);
        fn_.store(fn, std::memory_order_release);
      }
    }
    return fn;
  }

 private:
  std::atomic<Fn> fn_{nullptr};
  std::atomic<uint32_t> generation_{0};
  tDWORD iface_, number_, flags_;
};

}  // namespace as
