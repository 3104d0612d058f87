#include "plugin/frame/host_string.h"

#include <cstdint>
#include <cstring>

#include "plugin/frame/host_memory.h"
#include "sdk/tessel/result_codes.h"

namespace as {
namespace {

// Puts `count` characters at the start of `target`'s buffer, which the caller has reserved;
// `from` may point into that same buffer.
void PlaceText(tHostString& target, const tWCHAR* from, tDWORD count) {
  std::memmove(target.data, from, size_t{count} * sizeof(tWCHAR));
  target.data[count] = 0;
  target.length = count;
}

}  // namespace

tERROR StrReserve(tHostString& str, tDWORD n) {
  if (str.capacity >= n) return ts::kOk;
  const uint64_t capacity = str.capacity != 0 ? uint64_t{n} + n / 2 : n;
  const uint64_t bytes = (capacity + 1) * sizeof(tWCHAR);
  if (bytes > UINT32_MAX) return ts::errNoMemory;  // the host heap counts in 32 bits
  void* block = nullptr;
  const tERROR err = HostMemRealloc(&block, str.data, static_cast<tDWORD>(bytes));
  if (ts::Failed(err)) return err;
  str.data = static_cast<tWCHAR*>(block);
  str.capacity = static_cast<tDWORD>(capacity);
  return err;
}

void StrClear(tHostString& str) {
  if (str.length == 0) return;
  str.length = 0;
  if (str.data) str.data[0] = 0;
}

tERROR StrErase(tHostString& str, tDWORD n) {
  if (n == ts::kStrWhole) {
    StrClear(str);
    return ts::kOk;
  }
  if (n > str.length) return ts::errOutOfRange;
  if (n == str.length) {
    StrClear(str);
    return ts::kOk;
  }
  if (n != 0) PlaceText(str, str.data + n, str.length - n);
  return ts::kOk;
}

tERROR StrCopy(tHostString& target, const tHostString& source) {
  if (&target == &source) return ts::kOk;
  if (source.length == 0) {
    StrClear(target);
    return ts::kOk;
  }
  const tERROR err = StrReserve(target, source.length);
  if (ts::Failed(err)) return err;
  PlaceText(target, source.data, source.length);
  return ts::kOk;
}

tERROR StrAppend(tHostString& target, const tHostString& source) {
  const tDWORD added = source.length;
  if (added == 0) return ts::kOk;
  const tDWORD kept = target.length;
  if (uint64_t{kept} + added + 1 > UINT32_MAX) return ts::errNoMemory;
  const tERROR err = StrReserve(target, kept + added + 1);
  if (ts::Failed(err)) return err;
  // Read the source only now: when it is the target itself, the reserve may have moved it.
  std::memmove(target.data + kept, source.data, size_t{added} * sizeof(tWCHAR));
  target.data[kept + added] = 0;
  target.length = kept + added;
  return ts::kOk;
}

tERROR StrSubstring(tHostString& target, const tHostString& source, tDWORD pos, tDWORD count) {
  const tDWORD length = source.length;
  if (pos > length) return ts::errOutOfRange;
  const uint64_t n = count == ts::kStrWhole ? length - pos : count;
  if (pos + n > length) return ts::errOutOfRange;
  if (length == 0 || n == 0) {
    StrClear(target);
    return ts::kOk;
  }
  // When source and target are one string its capacity already covers n: nothing moves.
  if (ts::Failed(StrReserve(target, static_cast<tDWORD>(n)))) return ts::errNoMemory;
  PlaceText(target, source.data + pos, static_cast<tDWORD>(n));
  return ts::kOk;
}

void StrFree(tHostString& str) {
  HostMemFree(str.data);
  str = tHostString{};
}

}  // namespace as
