// Host byte buffers and host vectors: blocks of host heap memory held in the raw three-word
// tHostBlock that records embed (pointer, size in bytes, capacity in bytes). A vector holds
// 32-bit words, so its element count is size / 4. There is no terminator and no growth
// reserve: both grow to exactly what is asked.
//
// A failed allocation leaves the block as it was and answers the host's result;
// errNotInitialized without a root object.
#pragma once

#include <utility>

#include "sdk/tessel/types.h"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(tHostBlock) == 12, "a host block is three 32-bit words");
#endif

namespace as {

// Capacity of at least `n` bytes; the bytes in use move into the new block.
tERROR BufferReserve(tHostBlock& buffer, tDWORD n);
// Size `n`; bytes it adds read as zero.
tERROR BufferResize(tHostBlock& buffer, tDWORD n);
// `target` holds the bytes of `source`.
tERROR BufferCopy(tHostBlock& target, const tHostBlock& source);

// Capacity of at least `n` 32-bit elements; the elements move into the new block.
tERROR VectorReserve(tHostBlock& vector, tDWORD n);
inline tDWORD VectorCount(const tHostBlock& vector) {
  return vector.size / 4;
}

// Gives the memory of a buffer or vector back to the host heap and clears all three words.
void BlockFree(tHostBlock& block);

// A buffer or vector owned by plug-in code outside records: frees its memory when it goes
// away. The raw block is handed to the free functions above and to the host as it is.
class HostBlock {
 public:
  HostBlock() = default;
  ~HostBlock() { BlockFree(raw_); }
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;
  HostBlock(HostBlock&& other) noexcept : raw_(std::exchange(other.raw_, tHostBlock{})) {}
  HostBlock& operator=(HostBlock&& other) noexcept {
    if (this != &other) {
      BlockFree(raw_);
      raw_ = std::exchange(other.raw_, tHostBlock{});
    }
    return *this;
  }

  tHostBlock& raw() { return raw_; }
  const tHostBlock& raw() const { return raw_; }
  operator tHostBlock&() { return raw_; }
  operator const tHostBlock&() const { return raw_; }

  void* data() const { return raw_.data; }
  tDWORD size() const { return raw_.size; }
  tDWORD capacity() const { return raw_.capacity; }

 private:
  tHostBlock raw_{};
};

}  // namespace as
