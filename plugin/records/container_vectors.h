// Host vectors whose elements are not records: host strings stored inline, and 32-bit numbers.
// Services fill them in place, so each is exactly the host's three words (pointer, size in
// bytes, capacity in bytes) and owns its memory in the host heap.
//
// Copying follows the record rules: a vector that cannot grow keeps all it held and answers the
// host's error; an entry whose text cannot be copied keeps what it held (a new entry stays
// empty) and the copy goes on.
#pragma once

#include <string_view>

#include "plugin/frame/host_buffer.h"
#include "plugin/frame/host_string.h"
#include "sdk/tessel/result_codes.h"

namespace as::records {

class StringVector {
 public:
  static constexpr tDWORD kItemSize = static_cast<tDWORD>(sizeof(tHostString));

  StringVector() = default;
  ~StringVector();
  StringVector(const StringVector&) = delete;
  StringVector& operator=(const StringVector&) = delete;

  tDWORD Count() const { return block_.data ? block_.size / kItemSize : 0; }
  bool empty() const { return Count() == 0; }
  // The text of an entry (empty past the end). Services may hand over entries whose length word
  // is all ones: those are zero-terminated and their length is counted here.
  std::u16string_view Text(tDWORD index) const;
  const tHostString* data() const { return static_cast<const tHostString*>(block_.data); }
  const tHostBlock& raw() const { return block_; }

  // Entries the vector already holds are copied over in place; copies carry counted lengths.
  tERROR CopyFrom(const StringVector& source);
  // A copy of `text` goes behind the last entry; on failure nothing is added.
  tERROR Append(std::u16string_view text);
  void Clear();

 private:
  tHostString* Entries() const { return static_cast<tHostString*>(block_.data); }
  tERROR Grow(tDWORD capacity);

  tHostBlock block_{};
};
static_assert(sizeof(StringVector) == sizeof(tHostBlock));

class NumberVector {
 public:
  NumberVector() = default;
  ~NumberVector() { BlockFree(block_); }
  NumberVector(const NumberVector&) = delete;
  NumberVector& operator=(const NumberVector&) = delete;

  tDWORD Count() const { return block_.data ? VectorCount(block_) : 0; }
  bool empty() const { return Count() == 0; }
  tDWORD operator[](tDWORD index) const { return static_cast<const tDWORD*>(block_.data)[index]; }
  bool Contains(tDWORD value) const;
  const tHostBlock& raw() const { return block_; }

  tERROR CopyFrom(const NumberVector& source);
  tERROR Append(tDWORD value);

 private:
  tHostBlock block_{};
};
static_assert(sizeof(NumberVector) == sizeof(tHostBlock));

}  // namespace as::records
