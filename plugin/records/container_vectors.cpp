/*
 * Manages the host memory behind the two vectors. The entry count is derived from the block's size
 * in bytes, so an entry exists only once size covers it, and slots beyond it are treated as raw
 * memory. StringVector also owns the text of each entry and must free it before dropping the
 * entry; NumberVector has only its block to look after.
 */
#include "plugin/records/container_vectors.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "plugin/frame/host_memory.h"
#include "plugin/records/record_members.h"

namespace as::records {
namespace {

constexpr tDWORD kCountedLength = 0xFFFFFFFF;

}  // namespace

StringVector::~StringVector() {
  // The texts go first, because their pointers are stored in the block that is freed next.
  Clear();
  BlockFree(block_);
}

std::u16string_view StringVector::Text(tDWORD index) const {
  if (index >= Count()) return {};
  const tHostString& entry = data()[index];
  if (!entry.data) return {};
  if (entry.length == kCountedLength) return std::u16string_view(entry.data);
  return StrView(entry);
}

// Host strings are plain words, so the entries move to the new block as bytes.
tERROR StringVector::Grow(tDWORD capacity) {
  // The product is taken in 64 bits, since a large capacity times the item size could wrap in a
  // tDWORD and pass for a small request.
  if (uint64_t{capacity} * kItemSize <= block_.capacity) return ts::kOk;
  if (uint64_t{capacity} * kItemSize > UINT32_MAX) return ts::errNoMemory;
  const tDWORD bytes = capacity * kItemSize;
  void* fresh = nullptr;
  const tERROR err = HostMemAlloc(&fresh, bytes);
  if (ts::Failed(err)) return err;
  std::memset(fresh, 0, bytes);
  const tDWORD held = Count();
  if (held != 0) std::memcpy(fresh, block_.data, size_t{held} * kItemSize);
  // The old block is released only after the new one holds its entries, so a failed allocation
  // leaves the vector as it was. The texts themselves stay where they are; only the words pointing
  // to them move.
  HostMemFree(block_.data);
  block_ = tHostBlock{fresh, held * kItemSize, bytes};
  return ts::kOk;
}

tERROR StringVector::CopyFrom(const StringVector& source) {
  if (&source == this) return ts::kOk;
  const tDWORD count = source.Count();
  const tDWORD held = Count();
  if (const tERROR err = Grow(count); ts::Failed(err)) return err;
  tHostString* to = Entries();
  // Slots past the old count may hold leftovers of freed entries. They are emptied first, so that
  // CopyString does not take a stale pointer for a text it can reuse.
  for (tDWORD i = held; i < count; ++i) to[i] = tHostString{};
  for (tDWORD i = 0; i < count; ++i) {
    const std::u16string_view text = source.Text(i);
    const tDWORD length = static_cast<tDWORD>(text.size());
    const tHostString counted{const_cast<tWCHAR*>(text.data()), length, length};
    CopyString(to[i], counted);
  }
  // A shorter source leaves surplus entries. Their texts are freed while size still covers them:
  // with 5 held and 3 copied, entries 4 and 3 go, in that order.
  for (tDWORD i = held; i-- > count;) StrFree(to[i]);
  if (block_.data) block_.size = count * kItemSize;
  return ts::kOk;
}

tERROR StringVector::Append(std::u16string_view text) {
  const tDWORD count = Count();
  // Asks for half as much again plus one, and at least 4: an empty vector asks for 4 slots, one
  // with 4 entries for 7.
  if (const tERROR err = Grow(std::max<tDWORD>(4, count + count / 2 + 1)); ts::Failed(err))
    return err;
  tHostString entry{};
  const tDWORD length = static_cast<tDWORD>(text.size());
  if (length != 0) {
    // The text is completed in a local entry and size is raised last, so a failure here leaves the
    // count unchanged. The terminator written at index length relies on StrReserve leaving room
    // for it.
    if (const tERROR err = StrReserve(entry, length); ts::Failed(err)) return err;
    std::memcpy(entry.data, text.data(), size_t{length} * sizeof(tWCHAR));
    entry.data[length] = 0;
    entry.length = length;
  }
  Entries()[count] = entry;
  block_.size = (count + 1) * kItemSize;
  return ts::kOk;
}

void StringVector::Clear() {
  for (tDWORD i = Count(); i-- > 0;) StrFree(Entries()[i]);
  // The block is kept for reuse; only the count drops to zero.
  block_.size = 0;
}

bool NumberVector::Contains(tDWORD value) const {
  for (tDWORD i = 0; i < Count(); ++i)
    if ((*this)[i] == value) return true;
  return false;
}

tERROR NumberVector::CopyFrom(const NumberVector& source) {
  if (&source == this) return ts::kOk;
  const tDWORD count = source.Count();
  if (const tERROR err = VectorReserve(block_, count); ts::Failed(err)) return err;
  if (count != 0) std::memmove(block_.data, source.block_.data, size_t{count} * 4);
  block_.size = count * 4;
  return ts::kOk;
}

tERROR NumberVector::Append(tDWORD value) {
  const tDWORD count = Count();
  // Grows only when no whole slot is free, to twice the count and at least 4: from 0 to 4, then
  // from 4 to 8.
  if (block_.capacity / 4 <= count) {
    if (const tERROR err = VectorReserve(block_, std::max<tDWORD>(4, count * 2)); ts::Failed(err))
      return err;
  }
  static_cast<tDWORD*>(block_.data)[count] = value;
  block_.size = (count + 1) * 4;
  return ts::kOk;
}

}  // namespace as::records
