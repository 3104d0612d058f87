#include "services/engine/learning/token_table.h"

#include <utility>

namespace engine::learning {
namespace {

constexpr size_t kMinSlots = 1024;

}  // namespace

const TokenCounts* TokenTable::Find(uint64_t hash) const {
  if (hash == 0) return has_zero_ ? &zero_ : nullptr;
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(hash);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.hash == hash) return &slot.counts;
    if (Empty(slot)) return nullptr;
  }
}

void TokenTable::Set(uint64_t hash, TokenCounts counts) {
  if (hash == 0) {
    size_ += !has_zero_;
    has_zero_ = true;
    zero_ = counts;
    return;
  }
  // At most half full: a probe then mostly ends in the line it started in.
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(hash);; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.hash == hash) {
      slot.counts = counts;
      return;
    }
    if (Empty(slot)) {
      slot = {hash, counts};
      ++used_;
      ++size_;
      return;
    }
  }
}

void TokenTable::Erase(uint64_t hash) {
  if (hash == 0) {
    size_ -= has_zero_;
    has_zero_ = false;
    zero_ = {};
    return;
  }
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  size_t hole = Home(hash);
  while (slots_[hole].hash != hash) {
    if (Empty(slots_[hole])) return;
    hole = (hole + 1) & mask;
  }
  // Backward shift: each later slot of the run that may live in the hole moves into it, so a
  // probe never meets a gap before the slot it looks for.
  for (size_t next = (hole + 1) & mask; !Empty(slots_[next]); next = (next + 1) & mask) {
    const size_t home = Home(slots_[next].hash);
    // The slot may move when its home does not lie cyclically in (hole, next].
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = {};
  --used_;
  --size_;
}

void TokenTable::Clear() {
  slots_.clear();
  shift_ = 64;
  size_ = used_ = 0;
  has_zero_ = false;
  zero_ = {};
}

void TokenTable::Reserve(size_t hashes) {
  size_t capacity = slots_.empty() ? kMinSlots : slots_.size();
  while (hashes * 2 > capacity) capacity *= 2;
  if (capacity != slots_.size()) Rehash(capacity);
}

bool TokenTable::Adopt(Image&& image) {
  const size_t capacity = image.slots.size();
  size_t used = 0;
  if (capacity != 0) {
    if (capacity < kMinSlots || (capacity & (capacity - 1)) != 0) return false;
    for (const Slot& slot : image.slots) used += !Empty(slot);
    if (used * 2 > capacity) return false;
  }
  slots_ = std::move(image.slots);
  shift_ = 64;
  for (size_t c = capacity; c > 1; c >>= 1) --shift_;
  used_ = used;
  has_zero_ = image.has_zero;
  zero_ = has_zero_ ? image.zero : TokenCounts{};
  size_ = used_ + (has_zero_ ? 1 : 0);
  return true;
}

void TokenTable::Grow() {
  Rehash(slots_.empty() ? kMinSlots : slots_.size() * 2);
}

void TokenTable::Rehash(size_t capacity) {
  std::vector<Slot> old = std::exchange(slots_, {});
  slots_.assign(capacity, Slot{});
  shift_ = 64;
  for (size_t c = capacity; c > 1; c >>= 1) --shift_;
  const size_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (Empty(slot)) continue;
    size_t i = Home(slot.hash);
    while (!Empty(slots_[i])) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace engine::learning
