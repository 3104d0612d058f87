/*
 * Converts, compares, searches and edits host strings by calling four functions of the host's
 * string interface. Each call goes through Resolve, which checks for a root object and then asks
 * the shared function holder for the pointer. Calls that answer a result pass the reason for a
 * failure on, while comparisons, searches and conversions to narrow text fold it into false, not
 * found or an empty string.
 */
#include "plugin/frame/host_string_functions.h"

#include "plugin/frame/host_string.h"
#include "plugin/frame/root.h"
#include "sdk/tessel/object.h"
#include "sdk/tessel/result_codes.h"

namespace as {
namespace {

HostFunction<tStrReplace> g_replace(ts::kHfStringInterface, ts::kHfStringReplace, 0);
HostFunction<tStrCompare> g_compare(ts::kHfStringInterface, ts::kHfStringCompare, 0);
HostFunction<tStrFind> g_find(ts::kHfStringInterface, ts::kHfStringFind, 0);
HostFunction<tStrCopyOut> g_copy_out(ts::kHfStringInterface, ts::kHfStringCopyOut, 0);

// The function, or null with the reason in `err`.
template <class Fn>
Fn Resolve(HostFunction<Fn>& function, tERROR& err) {
  // Tested before the lookup, so that a missing root is reported as errNotInitialized and not as
  // errNotFound.
  if (!Root()) {
    err = ts::errNotInitialized;
    return nullptr;
  }
  Fn fn = function.Get();
  err = fn ? ts::kOk : ts::errNotFound;
  return fn;
}

bool Equals(const tHostString& str, const void* text, tCODEPAGE cp) {
  tERROR err;
  tStrCompare compare = Resolve(g_compare, err);
  if (!compare) return false;
  return ts::Succeeded(compare(&str, 0, ts::kStrWhole, text, 0, cp, 0, nullptr));
}

tDWORD Find(const tHostString& str, tDWORD start, const void* text, tCODEPAGE cp, tDWORD flags) {
  // Preset because the result of the search call is ignored: without the function this value is
  // the answer.
  tDWORD pos = ts::kStrNotFoundPos;
  tERROR err;
  if (tStrFind find = Resolve(g_find, err))
    find(&str, start, ts::kStrWhole, text, 0, cp, flags, &pos);
  return pos;
}

}  // namespace

tERROR StrReplace(tHostString& str, tDWORD pos, tDWORD count, const void* text, tDWORD bytes,
                  tCODEPAGE cp) {
  tERROR err;
  tStrReplace replace = Resolve(g_replace, err);
  if (!replace) return err;
  return replace(&str, pos, count, text, bytes, cp);
}

tERROR StrAssign(tHostString& str, const void* text, tCODEPAGE cp) {
  if (!text) {
    StrClear(str);
    return ts::kOk;
  }
  return StrReplace(str, 0, ts::kStrWhole, text, 0, cp);
}

tERROR StrAppendNarrow(tHostString& str, const char* text) {
  // Replacing no characters at the end is an append: with length 5 the text goes in at position 5.
  return StrReplace(str, str.length, 0, text, 0, ts::cpAnsi);
}

std::string StrToNarrow(const tHostString& str, tCODEPAGE cp) {
  if (!str.data || str.length == 0) return {};
  tERROR err;
  tStrCopyOut copy_out = Resolve(g_copy_out, err);
  if (!copy_out) return {};
  const tDWORD src_bytes = str.length * static_cast<tDWORD>(sizeof(tWCHAR));
  tDWORD needed = 0;
  err = copy_out(nullptr, 0, cp, str.data, src_bytes, ts::cpUnicode, 0, &needed);
  // The first call passes no buffer and only asks for the size, so errBufferTooSmall is an
  // expected answer here.
  if (err != ts::errBufferTooSmall && ts::Failed(err)) return {};
  std::string text(needed, '\0');
  tDWORD written = 0;
  if (needed == 0 || ts::Failed(copy_out(text.data(), needed, cp, str.data, src_bytes,
                                         ts::cpUnicode, 0, &written)))
    return {};
  // Cuts the text to what the second call reported, but never lets that count enlarge it beyond
  // the buffer that was passed.
  text.resize(written < needed ? written : needed);
  return text;
}

bool StrEquals(const tHostString& str, const char* text) {
  return Equals(str, text, ts::cpAnsi);
}
bool StrEquals(const tHostString& str, const tWCHAR* text) {
  return Equals(str, text, ts::cpUnicode);
}

bool StrEquals(const tHostString& str, std::u16string_view text) {
  // A byte count of 0 means "up to the terminator", and an empty view may have a null pointer or
  // no terminator, so a terminated empty literal stands in for it.
  if (text.empty()) return Equals(str, u"", ts::cpUnicode);
  tERROR err;
  tStrCompare compare = Resolve(g_compare, err);
  if (!compare) return false;
  const auto bytes = static_cast<tDWORD>(text.size() * sizeof(tWCHAR));
  return ts::Succeeded(
      compare(&str, 0, ts::kStrWhole, text.data(), bytes, ts::cpUnicode, 0, nullptr));
}

tDWORD StrFind(const tHostString& str, tDWORD start, const char* text) {
  return Find(str, start, text, ts::cpAnsi, ts::kStrCaseInsensitive);
}
tDWORD StrFind(const tHostString& str, tDWORD start, const tWCHAR* text) {
  return Find(str, start, text, ts::cpUnicode, 0);
}

}  // namespace as
