// Host strings: UTF-16 text in host heap memory, held in the raw three-word tHostString that
// records embed. These are the operations that only move memory; the ones that convert or
// compare text go through the host (host_string_functions.h).
//
// Layout rules every operation keeps: a null pointer with length 0 is the empty string; when
// the length is not 0 the text is followed by a zero character, so the buffer holds
// capacity + 1 characters. A failed operation leaves the string as it was and answers the
// host's result.
#pragma once

#include <string_view>
#include <utility>

#include "sdk/tessel/ids.h"
#include "sdk/tessel/types.h"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(tHostString) == 12, "a host string is three 32-bit words");
#endif

namespace as {

// Grows the capacity to at least `n` characters. A string that already had a capacity grows
// by half as much again, so that a run of small appends does not reallocate every time.
// errNotInitialized without a root object, else the host's MemRealloc result.
tERROR StrReserve(tHostString& str, tDWORD n);

// Length 0 and a zero at the start; an already empty string is not touched (its buffer may
// be absent).
void StrClear(tHostString& str);

// Removes the first `n` characters; ts::kStrWhole removes all. errOutOfRange when `n` is
// beyond the length.
tERROR StrErase(tHostString& str, tDWORD n);

// `target` becomes a copy of `source`. An empty source clears the target.
tERROR StrCopy(tHostString& target, const tHostString& source);

// `source` goes behind the text of `target`; the two may be the same string.
tERROR StrAppend(tHostString& target, const tHostString& source);

// `target` becomes `count` characters of `source` from `pos` (ts::kStrWhole: up to the end).
// errOutOfRange when the range runs beyond the source, errNoMemory when the target cannot
// grow. The two may be the same string.
tERROR StrSubstring(tHostString& target, const tHostString& source, tDWORD pos,
                    tDWORD count = ts::kStrWhole);

// Gives the buffer back to the host heap and clears all three words.
void StrFree(tHostString& str);

// The text; a null pointer reads as the empty text.
inline std::u16string_view StrView(const tHostString& str) {
  if (!str.data || str.length == 0) return {};
  return {str.data, str.length};
}

// A host string owned by plug-in code outside records: frees its buffer when it goes away.
// The raw string is handed to the free functions above and to the host as it is.
class HostString {
 public:
  HostString() = default;
  ~HostString() { StrFree(raw_); }
  HostString(const HostString&) = delete;
  HostString& operator=(const HostString&) = delete;
  HostString(HostString&& other) noexcept : raw_(std::exchange(other.raw_, tHostString{})) {}
  HostString& operator=(HostString&& other) noexcept {
    if (this != &other) {
      StrFree(raw_);
      raw_ = std::exchange(other.raw_, tHostString{});
    }
    return *this;
  }

  tHostString& raw() { return raw_; }
  const tHostString& raw() const { return raw_; }
  operator tHostString&() { return raw_; }
  operator const tHostString&() const { return raw_; }

  std::u16string_view view() const { return StrView(raw_); }
  tDWORD length() const { return raw_.length; }
  tDWORD capacity() const { return raw_.capacity; }
  bool empty() const { return raw_.length == 0; }

 private:
  tHostString raw_{};
};

}  // namespace as
