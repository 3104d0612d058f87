// The host heap: the one memory pool that crosses the host boundary. Every block is counted so
// that a test can assert that nothing leaked; allocations can be made to fail on purpose.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <boost/unordered/unordered_flat_map.hpp>

namespace host {

class Heap {
 public:
  static Heap& Instance();

  // Null when out of memory or when the allocation was chosen to fail.
  void* Alloc(size_t bytes);
  // Null (and the old block untouched) on failure; a null `block` allocates.
  void* Realloc(void* block, size_t bytes);
  // Returns false for a pointer this heap did not hand out (nothing is freed then).
  bool Free(void* block);
  bool Owns(const void* block) const;

  size_t LiveBlocks() const;
  size_t LiveBytes() const;
  uint64_t AllocationCount() const { return allocations_.load(); }

  // Fault injection: the nth allocation from now (1 = the next one) fails, once.
  // 0 switches it off. FailAllFrom makes every allocation from the nth on fail.
  void FailNthAllocation(uint64_t n);
  void FailAllFrom(uint64_t n);
  void ClearFaults();

 private:
  Heap() = default;
  bool ShouldFail();

  mutable std::mutex mutex_;
  // Open addressing: a block handed out or freed costs no allocation of its own in the book.
  boost::unordered_flat_map<const void*, size_t> blocks_;
  size_t live_bytes_ = 0;
  std::atomic<uint64_t> allocations_{0};
  uint64_t fail_at_ = 0;    // allocation number that fails once, 0 none
  uint64_t fail_from_ = 0;  // allocation number from which all fail, 0 none
};

}  // namespace host
