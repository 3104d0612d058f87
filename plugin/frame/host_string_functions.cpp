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

// The function, or null with the reason in `err`.
template <class Fn>
Fn Resolve(HostFunction<Fn>& function, tERROR& err) {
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
  return StrReplace(str, str.length, 0, text, 0, ts::cpAnsi);
}

bool StrEquals(const tHostString& str, const char* text) {
  return Equals(str, text, ts::cpAnsi);
}
bool StrEquals(const tHostString& str, const tWCHAR* text) {
  return Equals(str, text, ts::cpUnicode);
}

tDWORD StrFind(const tHostString& str, tDWORD start, const char* text) {
  return Find(str, start, text, ts::cpAnsi, ts::kStrCaseInsensitive);
}
tDWORD StrFind(const tHostString& str, tDWORD start, const tWCHAR* text) {
  return Find(str, start, text, ts::cpUnicode, 0);
}

}  // namespace as
