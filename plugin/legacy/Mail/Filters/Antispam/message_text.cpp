/*
 * Wraps the host's string functions for UTF-16 text whose length may reach or pass the host's
 * special count 0xFFFF. Comparison and search look up the host function on use and answer false
 * when the root or the function is unavailable, so a false result does not prove the texts differ.
 * Copying, erasing and appending report a result code instead. Lengths are checked before they are
 * turned into 32-bit byte counts.
 */
#include "plugin/legacy/Mail/Filters/Antispam/message_text.h"

#include <cstdint>
#include <cstring>

#include "plugin/frame/host_string.h"
#include "plugin/frame/root.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace antispam_impl {
namespace {

as::HostFunction<tStrCompare> g_compare(ts::kHfStringInterface, ts::kHfStringCompare, 0);
as::HostFunction<tStrFind> g_find(ts::kHfStringInterface, ts::kHfStringFind, 0);

// The host's functions count text in 32-bit bytes.
constexpr tDWORD kMaxTextChars = UINT32_MAX / sizeof(tWCHAR);

// Callers check `chars` against kMaxTextChars first: 2147483647 characters make 4294967294 bytes,
// and one more would wrap to 0.
tDWORD TextBytes(tDWORD chars) {
  return chars * static_cast<tDWORD>(sizeof(tWCHAR));
}

bool CompareWhole(const tHostString& str, const tHostString& text) {
  if (!as::Root() || text.length > kMaxTextChars) return false;
  tStrCompare compare = g_compare.Get();
  if (!compare) return false;
  // The host reports equality as success, so a comparison that fails for another reason also reads
  // as "not equal".
  return ts::Succeeded(compare(&str, 0, ts::kStrWhole, WideText(text), TextBytes(text.length),
                               ts::cpUnicode, 0, nullptr));
}

}  // namespace

const tWCHAR* WideText(const tHostString& str) {
  return str.data && str.length != 0 ? str.data : u"";
}

bool StartsWith(const tHostString& str, const tHostString& prefix) {
  if (prefix.length == 0 || prefix.length > str.length) return false;
  if (prefix.length != ts::kStrWhole) {
    if (!as::Root() || prefix.length > kMaxTextChars) return false;
    tStrCompare compare = g_compare.Get();
    if (!compare) return false;
    return ts::Succeeded(compare(&str, 0, prefix.length, WideText(prefix), TextBytes(prefix.length),
                                 ts::cpUnicode, 0, nullptr));
  }
  // A count of 0xFFFF would compare the whole string: compare a copy of the front instead.
  as::HostString front;
  // Only a prefix of exactly 65535 characters gets here. The copy has that same length, so it can
  // be compared whole.
  if (ts::Failed(CopyRange(front, str, 0, prefix.length))) return false;
  return CompareWhole(front, prefix);
}

bool TextEquals(const tHostString& a, const tHostString& b) {
  return CompareWhole(a, b);
}

bool FindText(const tHostString& str, const tHostString& needle, tDWORD flags, tDWORD& pos) {
  if (needle.length == 0 || needle.length > str.length || needle.length > kMaxTextChars)
    return false;
  if (!as::Root()) return false;
  tStrFind find = g_find.Get();
  if (!find) return false;
  tDWORD at = ts::kStrNotFoundPos;
  const tERROR err = find(&str, 0, ts::kStrWhole, WideText(needle), TextBytes(needle.length),
                          ts::cpUnicode, flags, &at);
  // The range check also rejects a success that left `at` outside the string. A match at 65534 in
  // a text of 70000 characters is accepted, although that number equals the "not found" position.
  // `pos` is written only on success.
  if (ts::Failed(err) || at >= str.length) return false;
  pos = at;
  return true;
}

tERROR CopyRange(tHostString& target, const tHostString& source, tDWORD pos, tDWORD count) {
  // Subtracting instead of adding `pos` and `count` avoids a 32-bit wrap. With length 10 and
  // position 8, a count of 3 exceeds the 2 characters left and is refused.
  if (pos > source.length || count > source.length - pos) return ts::errOutOfRange;
  if (count != ts::kStrWhole) return as::StrSubstring(target, source, pos, count);
  // 0xFFFF means "up to the end" to the substring: take the rest, then cut it to length.
  const tERROR err = as::StrSubstring(target, source, pos, ts::kStrWhole);
  if (ts::Failed(err)) return err;
  // The check at the top guarantees that at least 65535 characters were copied, so the cut only
  // ever shortens the target.
  target.length = count;
  target.data[count] = 0;
  return err;
}

tERROR EraseFront(tHostString& str, tDWORD count) {
  if (count > str.length) return ts::errOutOfRange;
  if (count == 0) return ts::kOk;
  // The position of a substring has no "whole" value, unlike the count of an erase.
  return as::StrSubstring(str, str, count, ts::kStrWhole);
}

tERROR AppendWide(tHostString& str, std::u16string_view text) {
  if (text.empty()) return ts::kOk;
  // Added in 64 bits so that the sum cannot wrap before it is checked.
  const uint64_t length = uint64_t{str.length} + text.size();
  // Equality is refused too, which leaves one character for the terminator within the byte limit.
  if (length >= kMaxTextChars) return ts::errOutOfRange;
  const tERROR err = as::StrReserve(str, static_cast<tDWORD>(length));
  if (ts::Failed(err)) return err;
  // Reads `str.data` only after the reserve, which may move the buffer, and `str.length` while it
  // still marks the old end.
  std::memcpy(str.data + str.length, text.data(), text.size() * sizeof(tWCHAR));
  str.length = static_cast<tDWORD>(length);
  str.data[str.length] = 0;
  return err;
}

tERROR WriteStringProperty(hOBJECT os, tPROPID id, const tHostString& text) {
  if (!os) return ts::errParameterInvalid;
  if (text.length > kMaxTextChars) return ts::errOutOfRange;
  return os->sys->SetString(os, nullptr, id, WideText(text), TextBytes(text.length), ts::cpUnicode);
}

}  // namespace antispam_impl
