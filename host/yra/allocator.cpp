#include "host/yra/allocator.h"

#include <new>

#include "sdk/tessel/result_codes.h"

namespace host {

ComponentAllocator::~ComponentAllocator() {
  // Blocks still out belong to objects whose owners never released them; the memory goes with
  // the runtime rather than leak past it.
  for (void* block : live_) ::operator delete(block);
}

yra::result_t ComponentAllocator::Allocate(uint32_t size, void** memory) {
  if (!memory) return ts::errParameterInvalid;
  *memory = nullptr;
  std::lock_guard lock(mutex_);
  ++calls_;
  if (fail_at_ && *fail_at_ == calls_) {
    fail_at_.reset();
    return fail_code_;
  }
  void* block = ::operator new(size ? size : 1, std::nothrow);
  if (!block) return ts::errNoMemory;
  live_.insert(block);
  *memory = block;
  return ts::kOk;
}

void ComponentAllocator::Free(void* memory) {
  if (!memory) return;
  std::lock_guard lock(mutex_);
  if (live_.erase(memory)) ::operator delete(memory);
}

void ComponentAllocator::FailAllocation(unsigned nth, yra::result_t code) {
  std::lock_guard lock(mutex_);
  fail_at_ = calls_ + nth;
  fail_code_ = code;
}

size_t ComponentAllocator::LiveBlocks() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

}  // namespace host
