// Host string operations that convert, compare or search text: they go through the host's
// string functions (interface 38), which know the host's code pages. Narrow text is the host's
// own narrow page (ts::cpAnsi), wide text UTF-16 (ts::cpUnicode).
//
// Without a root object the answer is errNotInitialized, when the host lacks the function
// errNotFound; a comparison then never matches and a search never finds.
#pragma once

#include <string>
#include <string_view>

#include "sdk/tessel/ids.h"
#include "sdk/tessel/types.h"

namespace as {

// Replaces `count` characters at `pos` (ts::kStrWhole: up to the end) by `text` of `bytes`
// bytes (0: up to its terminator) in code page `cp`; count 0 inserts. The host's answer.
tERROR StrReplace(tHostString& str, tDWORD pos, tDWORD count, const void* text, tDWORD bytes,
                  tCODEPAGE cp);

// The string becomes `text`; a null text clears it instead.
tERROR StrAssign(tHostString& str, const void* text, tCODEPAGE cp);
inline tERROR StrAssign(tHostString& str, const tWCHAR* text) {
  return StrAssign(str, text, ts::cpUnicode);
}
inline tERROR StrAssign(tHostString& str, const char* text) {
  return StrAssign(str, text, ts::cpAnsi);
}

// Narrow text goes behind the string's text.
tERROR StrAppendNarrow(tHostString& str, const char* text);

// The text converted into the narrow code page `cp` (no terminator); empty when the host cannot
// convert it.
std::string StrToNarrow(const tHostString& str, tCODEPAGE cp = ts::cpAnsi);
// Whole-string equality, case-sensitive.
bool StrEquals(const tHostString& str, const char* text);
bool StrEquals(const tHostString& str, const tWCHAR* text);
// The same with a text of known length, which need not be zero-terminated.
bool StrEquals(const tHostString& str, std::u16string_view text);

// Position of the first occurrence of `text` at or after `start`, or ts::kStrNotFoundPos.
// Narrow needles match without regard to case, wide ones exactly.
tDWORD StrFind(const tHostString& str, tDWORD start, const char* text);
tDWORD StrFind(const tHostString& str, tDWORD start, const tWCHAR* text);

}  // namespace as
