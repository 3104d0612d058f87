// The allocator of the Yra runtime (yra::IAllocator): component objects of the plug-in live in
// its memory. It counts the blocks it has handed out, so that a test can tell that every
// component object went away, and it can be told to refuse an allocation.
#pragma once

#include <mutex>
#include <optional>
#include <set>

#include "sdk/yra/allocator.h"

namespace host {

class ComponentAllocator final : public yra::IAllocator {
 public:
  ComponentAllocator() = default;
  ~ComponentAllocator();
  ComponentAllocator(const ComponentAllocator&) = delete;
  ComponentAllocator& operator=(const ComponentAllocator&) = delete;

  uint32_t AddRef() override { return 1; }  // owned by the locator
  uint32_t Release() override { return 1; }
  yra::result_t Allocate(uint32_t size, void** memory) override;
  void Free(void* memory) override;

  // Fault injection: the nth Allocate from now (1 = the next one) answers `code`.
  void FailAllocation(unsigned nth, yra::result_t code);
  size_t LiveBlocks() const;

 private:
  mutable std::mutex mutex_;
  std::set<void*> live_;
  unsigned calls_ = 0;
  std::optional<unsigned> fail_at_;
  yra::result_t fail_code_ = 0;
};

}  // namespace host
