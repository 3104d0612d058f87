#include "host/base/string_functions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/heap.h"
#include "host/base/unicode.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace host {
namespace {

bool IsNarrow(tCODEPAGE cp) {
  return cp == ts::cpAnsi || cp == ts::cpOem;
}
bool IsKnown(tCODEPAGE cp) {
  return cp == ts::cpUnicode || IsNarrow(cp);
}

// A caller's UTF-16 text where it stands: up to its first zero unit, within `bytes` when that
// is not 0 (REQUIRES: bytes is even).
std::u16string_view Utf16Text(const void* text, tDWORD bytes) {
  const auto* units = static_cast<const char16_t*>(text);
  size_t n = 0;
  if (bytes == 0) {
    while (units[n] != 0) ++n;
  } else {
    const size_t limit = bytes / 2;
    while (n < limit && units[n] != 0) ++n;
  }
  return {units, n};
}

// Converts a caller's text into UTF-16. Fails only for an unknown page or an odd UTF-16 size.
tERROR DecodeText(const void* text, tDWORD bytes, tCODEPAGE cp, std::u16string& out) {
  if (!IsKnown(cp)) return ts::errNotSupported;
  out.clear();
  if (!text) return ts::kOk;
  if (cp == ts::cpUnicode) {
    if (bytes % 2 != 0) return ts::errParameterInvalid;
    out.assign(Utf16Text(text, bytes));
    return ts::kOk;
  }
  const auto* chars = static_cast<const char*>(text);
  size_t n;
  if (bytes == 0) {
    n = std::strlen(chars);
  } else {
    const void* zero = std::memchr(chars, 0, bytes);
    n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - chars) : bytes;
  }
  out = Utf8ToUtf16(std::string_view(chars, n));
  return ts::kOk;
}

// DecodeText for a text only read: UTF-16 is read where it stands, anything else is converted
// into `storage`.
tERROR DecodeTextView(const void* text, tDWORD bytes, tCODEPAGE cp, std::u16string& storage,
                      std::u16string_view& out) {
  out = {};
  if (cp != ts::cpUnicode || !text) {
    const tERROR e = DecodeText(text, bytes, cp, storage);
    out = storage;
    return e;
  }
  if (bytes % 2 != 0) return ts::errParameterInvalid;
  out = Utf16Text(text, bytes);
  return ts::kOk;
}

// The string's text, or nothing when its words are inconsistent.
std::optional<std::u16string_view> View(const tHostString* str) {
  if (!str) return std::nullopt;
  if (!str->data) {
    if (str->length != 0) return std::nullopt;
    return std::u16string_view();
  }
  if (str->length > str->capacity) return std::nullopt;
  return std::u16string_view(str->data, str->length);
}

// Resolves (pos, count) against a length; false when pos lies beyond it.
bool ResolveRange(size_t length, tDWORD pos, tDWORD count, size_t& begin, size_t& end) {
  begin = pos == ts::kStrWhole ? length : pos;
  if (begin > length) return false;
  end = count == ts::kStrWhole ? length : std::min<size_t>(length, begin + size_t{count});
  return true;
}

bool CaseInsensitive(tDWORD flags) {
  return (flags & ts::kStrCaseInsensitive) != 0;
}

tERROR Replace(tHostString* str, tDWORD pos, tDWORD count, const void* text, tDWORD bytes,
               tCODEPAGE cp) {
  const auto current = View(str);
  if (!current) return ts::errParameterInvalid;
  std::u16string insert;
  if (const tERROR e = DecodeText(text, bytes, cp, insert); ts::Failed(e)) return e;
  size_t begin, end;
  if (!ResolveRange(current->size(), pos, count, begin, end)) return ts::errOutOfRange;

  std::u16string result;
  result.reserve(current->size() - (end - begin) + insert.size());
  result.append(current->substr(0, begin)).append(insert).append(current->substr(end));
  const tDWORD capacity = str->data ? str->capacity : 0;
  if (result.size() > capacity) {
    // Grow by half again so that repeated appends stay linear.
    const uint64_t grown = std::max<uint64_t>(result.size(), capacity + uint64_t{capacity} / 2);
    if (grown > UINT32_MAX || grown >= SIZE_MAX / sizeof(char16_t)) return ts::errNoMemory;
    if (str->data && !Heap::Instance().Owns(str->data)) return ts::errParameterInvalid;
    const auto block_bytes = static_cast<size_t>(grown + 1) * sizeof(char16_t);
    void* block = Heap::Instance().Realloc(str->data, block_bytes);
    if (!block) return ts::errNoMemory;
    str->data = static_cast<tWCHAR*>(block);
    str->capacity = static_cast<tDWORD>(grown);
  } else if (!str->data) {
    return ts::kOk;  // empty stays empty without a buffer
  }
  std::copy(result.begin(), result.end(), str->data);
  str->data[result.size()] = 0;
  str->length = static_cast<tDWORD>(result.size());
  return ts::kOk;
}

tERROR Compare(const tHostString* str, tDWORD pos, tDWORD count, const void* text, tDWORD bytes,
               tCODEPAGE cp, tDWORD flags, int32_t* result) {
  const auto current = View(str);
  if (!current) return ts::errParameterInvalid;
  std::u16string storage;
  std::u16string_view other;
  if (const tERROR e = DecodeTextView(text, bytes, cp, storage, other); ts::Failed(e)) return e;
  size_t begin, end;
  if (!ResolveRange(current->size(), pos, count, begin, end)) return ts::errOutOfRange;

  // Unit by unit, each in capitals when case does not count: lists are compared entry by entry
  // many times over, and copies in capitals of both sides would cost more than the comparing.
  const std::u16string_view mine = current->substr(begin, end - begin);
  const bool fold = CaseInsensitive(flags);
  int32_t sign = 0;
  const size_t common = std::min(mine.size(), other.size());
  for (size_t i = 0; i < common && sign == 0; ++i) {
    const char16_t a = fold ? ToUpper(mine[i]) : mine[i];
    const char16_t b = fold ? ToUpper(other[i]) : other[i];
    if (a != b) sign = a < b ? -1 : 1;
  }
  if (sign == 0 && mine.size() != other.size()) sign = mine.size() < other.size() ? -1 : 1;
  if (result) *result = sign;
  return sign == 0 ? ts::kOk : ts::errNotMatched;
}

tERROR Find(const tHostString* str, tDWORD pos, tDWORD count, const void* text, tDWORD bytes,
            tCODEPAGE cp, tDWORD flags, tDWORD* out_pos) {
  const auto current = View(str);
  if (!current || !out_pos) return ts::errParameterInvalid;
  std::u16string needle;
  if (const tERROR e = DecodeText(text, bytes, cp, needle); ts::Failed(e)) return e;
  size_t begin, end;
  if (!ResolveRange(current->size(), pos, count, begin, end)) return ts::errOutOfRange;

  const std::u16string_view range = current->substr(begin, end - begin);
  // An exact search reads the string where it stands; only a search ignoring case needs
  // copies in capitals.
  std::u16string folded;
  if (CaseInsensitive(flags)) {
    folded = ToUpper(range);
    needle = ToUpper(needle);
  }
  const size_t at = (CaseInsensitive(flags) ? std::u16string_view(folded) : range).find(needle);
  if (at == std::u16string::npos) return ts::errNotFound;
  *out_pos = static_cast<tDWORD>(begin + at);
  return ts::kOk;
}

tERROR CopyOut(void* dst, tDWORD dst_bytes, tCODEPAGE cp, const void* src, tDWORD src_bytes,
               tCODEPAGE src_cp, tDWORD flags, tDWORD* out_written) {
  if (!dst && dst_bytes != 0) return ts::errParameterInvalid;
  if (!IsKnown(cp)) return ts::errNotSupported;
  std::u16string text;
  if (const tERROR e = DecodeText(src, src_bytes, src_cp, text); ts::Failed(e)) return e;

  const bool terminate = (flags & ts::kStrCopyTerminate) != 0;
  std::string encoded;
  if (cp == ts::cpUnicode) {
    if (terminate) text.push_back(0);
    encoded.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  } else {
    encoded = Utf16ToUtf8(text);
    if (terminate) encoded.push_back(0);
  }
  if (encoded.size() > 0xFFFFFFFFu) return ts::errOutOfRange;
  const auto needed = static_cast<tDWORD>(encoded.size());
  if (out_written) *out_written = needed;
  if (needed > dst_bytes) return ts::errBufferTooSmall;
  if (needed != 0) std::memcpy(dst, encoded.data(), needed);
  return ts::kOk;
}

bool IsRuleBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

tERROR RuleTransform(tHostString* str) {
  const auto current = View(str);
  if (!current) return ts::errParameterInvalid;
  if (current->empty()) return ts::kOk;
  size_t begin = 0, end = current->size();
  while (begin < end && IsRuleBlank((*current)[begin])) ++begin;
  while (end > begin && IsRuleBlank((*current)[end - 1])) --end;
  // Rules are matched one against another many times over: a rule without blanks, the usual
  // one, is left as it is.
  if (begin == 0 && end == current->size()) return ts::kOk;
  std::copy(str->data + begin, str->data + end, str->data);  // moves towards the front
  str->length = static_cast<tDWORD>(end - begin);
  str->data[str->length] = 0;
  return ts::kOk;
}

// The functions are entered from plug-in code through a C-style ABI: no exception may leave.
template <class Fn>
tERROR Guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return ts::errNoMemory;
  } catch (...) {
    return ts::errUnexpected;
  }
}

}  // namespace

tERROR TS_CALL StrReplace(tHostString* str, tDWORD pos, tDWORD count, const void* text,
                          tDWORD bytes, tCODEPAGE cp) {
  return Guarded([&] { return Replace(str, pos, count, text, bytes, cp); });
}

tERROR TS_CALL StrCompare(const tHostString* str, tDWORD pos, tDWORD count, const void* text,
                          tDWORD bytes, tCODEPAGE cp, tDWORD flags, int32_t* result) {
  return Guarded([&] { return Compare(str, pos, count, text, bytes, cp, flags, result); });
}

tERROR TS_CALL StrFind(const tHostString* str, tDWORD pos, tDWORD count, const void* text,
                       tDWORD bytes, tCODEPAGE cp, tDWORD flags, tDWORD* out_pos) {
  return Guarded([&] { return Find(str, pos, count, text, bytes, cp, flags, out_pos); });
}

tERROR TS_CALL StrCopyOut(void* dst, tDWORD dst_bytes, tCODEPAGE cp, const void* src,
                          tDWORD src_bytes, tCODEPAGE src_cp, tDWORD flags, tDWORD* out_written) {
  return Guarded(
      [&] { return CopyOut(dst, dst_bytes, cp, src, src_bytes, src_cp, flags, out_written); });
}

tERROR TS_CALL StrRuleTransform(tHostString* str) {
  return Guarded([&] { return RuleTransform(str); });
}

tFuncPtr FindStringFunction(tDWORD number) {
  // Taking each function as its typedef checks the signatures against the ABI header.
  static constexpr tStrReplace kReplace = &StrReplace;
  static constexpr tStrCompare kCompare = &StrCompare;
  static constexpr tStrFind kFind = &StrFind;
  static constexpr tStrCopyOut kCopyOut = &StrCopyOut;
  static constexpr tStrRuleTransform kRuleTransform = &StrRuleTransform;
  switch (number) {
    case ts::kHfStringReplace:
      return reinterpret_cast<tFuncPtr>(kReplace);
    case ts::kHfStringCompare:
      return reinterpret_cast<tFuncPtr>(kCompare);
    case ts::kHfStringFind:
      return reinterpret_cast<tFuncPtr>(kFind);
    case ts::kHfStringCopyOut:
      return reinterpret_cast<tFuncPtr>(kCopyOut);
    case ts::kHfStringRuleTransform:
      return reinterpret_cast<tFuncPtr>(kRuleTransform);
    default:
      return nullptr;
  }
}

}  // namespace host
