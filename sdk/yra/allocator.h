// The component framework's allocator, found through the service locator. Component objects
// live in its memory, so that the framework can account for them and refuse them.
#pragma once

#include "sdk/yra/base.h"

namespace yra {

constexpr iid_t IID_ALLOCATOR = 0x5A11C0DE;

// [host imp] Every call is safe from any thread.
class IAllocator : public IObject {
 public:
  // /*out*/ memory: `size` bytes aligned for any object, or null with 0x80000041.
  virtual result_t Allocate(uint32_t size, void** memory) = 0;
  // Gives back memory of Allocate; null is ignored.
  virtual void Free(void* memory) = 0;

 protected:
  ~IAllocator() = default;
};

}  // namespace yra
