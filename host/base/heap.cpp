/*
 * Wraps malloc, realloc and free with a book that maps each live block to its requested size;
 * ownership, block counts and byte totals are answered from it. One mutex guards the book, the
 * total and the fault settings. Alloc and Realloc consult ShouldFail before touching memory, so an
 * injected failure leaves existing blocks as they were.
 */
#include "host/base/heap.h"

#include <cstdlib>

namespace host {

Heap& Heap::Instance() {
  static Heap* heap = new Heap;  // outlives every static that may still free into it
  return *heap;
}

// Call with mutex_ held. Failed attempts are numbered too: after 10 attempts, FailNthAllocation(1)
// stores 11 and the next attempt fails.
bool Heap::ShouldFail() {
  const uint64_t n = ++allocations_;
  if (fail_at_ != 0 && n == fail_at_) {
    fail_at_ = 0;
    return true;
  }
  return fail_from_ != 0 && n >= fail_from_;
}

void* Heap::Alloc(size_t bytes) {
  std::lock_guard lock(mutex_);
  if (ShouldFail()) return nullptr;
  // A zero-size request still gets a unique pointer, so null means failure; the book records 0
  // bytes.
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) return nullptr;
  blocks_.emplace(p, bytes);
  live_bytes_ += bytes;
  return p;
}

void* Heap::Realloc(void* block, size_t bytes) {
  if (!block) return Alloc(bytes);
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(block);
  if (it == blocks_.end() || ShouldFail()) return nullptr;
  void* p = std::realloc(block, bytes ? bytes : 1);
  if (!p) return nullptr;
  live_bytes_ = live_bytes_ - it->second + bytes;
  // The block may have moved, so its key is replaced, not just its size.
  blocks_.erase(it);
  blocks_.emplace(p, bytes);
  return p;
}

bool Heap::Free(void* block) {
  if (!block) return true;
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return false;
  live_bytes_ -= it->second;
  blocks_.erase(it);
  std::free(block);
  return true;
}

bool Heap::Owns(const void* block) const {
  std::lock_guard lock(mutex_);
  return blocks_.count(block) != 0;
}

size_t Heap::LiveBlocks() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

size_t Heap::LiveBytes() const {
  std::lock_guard lock(mutex_);
  return live_bytes_;
}

void Heap::FailNthAllocation(uint64_t n) {
  std::lock_guard lock(mutex_);
  fail_at_ = n ? allocations_.load() + n : 0;
}

void Heap::FailAllFrom(uint64_t n) {
  std::lock_guard lock(mutex_);
  fail_from_ = n ? allocations_.load() + n : 0;
}

void Heap::ClearFaults() {
  std::lock_guard lock(mutex_);
  fail_at_ = fail_from_ = 0;
}

}  // namespace host
