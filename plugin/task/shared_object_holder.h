// The task reference handed to the traffic protocollers: they reach the task only through it,
// and the task clears it under the critical section when it closes, so no traffic message
// reaches a closed task.
#pragma once

#include "sdk/tessel/types.h"
#include "win32.h"

namespace tessel_adapter {

class TesselSharedObjectHolder {
 public:
  explicit TesselSharedObjectHolder(hOBJECT target) : target_(target) {
    InitializeCriticalSection(&section_);
  }
  ~TesselSharedObjectHolder() { DeleteCriticalSection(&section_); }
  TesselSharedObjectHolder(const TesselSharedObjectHolder&) = delete;
  TesselSharedObjectHolder& operator=(const TesselSharedObjectHolder&) = delete;

  // Calls fn(target) with the section held; target is null once the task has closed.
  template <class Fn>
  auto WithTarget(Fn fn) {
    EnterCriticalSection(&section_);
    struct Leave {
      LPCRITICAL_SECTION cs;
      ~Leave() { LeaveCriticalSection(cs); }
    } leave{&section_};
    return fn(target_);
  }

  void Clear() {
    WithTarget([this](hOBJECT) {
      target_ = nullptr;
      return 0;
    });
  }

 private:
  CRITICAL_SECTION section_;
  hOBJECT target_;
};

}  // namespace tessel_adapter
