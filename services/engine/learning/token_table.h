// The learned counts by feature hash, laid out for scoring: one open-addressing table of
// 16-byte slots (hash, spam count, ham count), four to a cache line, probed linearly. A message
// looks up hundreds of hashes spread over a table of megabytes, so nearly every look-up is a
// cache miss; Prefetch lets a caller ask for the lines of the next hashes while it reads the
// present one, and the misses overlap instead of coming one after the other.
//
// Not synchronised: the model guards its table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "services/engine/learning/chi_square.h"

namespace engine::learning {

class TokenTable {
 public:
  struct Slot {
    uint64_t hash;
    TokenCounts counts;
  };
  // Where a hash lands and how a run is probed. A table kept in a file as it lies in memory
  // is only good for the layout it was written with: change this whenever Home or the probing
  // changes.
  static constexpr uint32_t kLayout = 1;

  // The table as it lies in memory, and back: a model kept in a file is read in one go,
  // without a rehash.
  struct Image {
    std::vector<Slot> slots;  // empty, or a power of two in size with at least one empty slot
    bool has_zero = false;
    TokenCounts zero{};
  };
  std::span<const Slot> slots() const { return slots_; }
  bool has_zero() const { return has_zero_; }
  TokenCounts zero() const { return zero_; }
  // Takes over `image`. False, the table unchanged, when the image cannot be a table: a size
  // that is no power of two or below the smallest, or slots more than half taken (a probe
  // could then run the whole table round).
  bool Adopt(Image&& image);

  size_t size() const { return size_; }

  // Null when the hash has no counts.
  const TokenCounts* Find(uint64_t hash) const;
  void Prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(hash)]);
  }

  // Room for `hashes` in all without a rehash: a model read whole grows its table once.
  void Reserve(size_t hashes);
  void Set(uint64_t hash, TokenCounts counts);
  void Erase(uint64_t hash);
  void Clear();

 private:
  // An empty slot holds hash 0; the counts of hash 0 itself are kept aside.
  static bool Empty(const Slot& slot) { return slot.hash == 0; }

  size_t Home(uint64_t hash) const {
    // Feature hashes are already well mixed, but a multiply costs nothing and keeps any
    // regularity of their low bits (a test's small numbers) from piling up in one run.
    return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void Grow();
  void Rehash(size_t capacity);  // a power of two

  std::vector<Slot> slots_;  // a power of two in size, or empty
  int shift_ = 64;
  size_t size_ = 0;  // hashes with counts, hash 0 included
  size_t used_ = 0;  // slots taken
  bool has_zero_ = false;
  TokenCounts zero_{};
};

}  // namespace engine::learning
