// Host-string work shared by message marking and verdict recovery: comparisons and searches
// through the host's string functions on UTF-16 text, range copies, and string properties of
// a message's object-system view.
//
// The host's string functions read a position or count of 0xFFFF as "up to the end" and
// report 0xFFFE as "not found". Header blocks and subjects of hostile mail easily run past
// 64 KiB, so these helpers never hand the host a position or count taken from message text
// in those slots, and judge a search by its result code, not by the position it reports.
#pragma once

#include <string_view>

#include "sdk/tessel/object.h"

namespace antispam_impl {

// A zero-terminated wide text for "%S" and for the host: the string's own text, or "" for an
// empty string (whose buffer may be absent).
const tWCHAR* WideText(const tHostString& str);

// Whether the string begins with `prefix` under the host's comparison without options. An
// empty prefix begins nothing: a prefix that is switched off by leaving it blank must not
// match every text.
bool StartsWith(const tHostString& str, const tHostString& prefix);

// Whole-string equality under the host's comparison without options.
bool TextEquals(const tHostString& a, const tHostString& b);

// Whether `needle` occurs in `str` (host find from the start, UTF-16, with the host's option
// word `flags`); where it first occurs goes to `pos`. An empty needle finds nothing.
bool FindText(const tHostString& str, const tHostString& needle, tDWORD flags, tDWORD& pos);

// `target` becomes the `count` characters of `source` from `pos`, which must lie inside it.
// errOutOfRange when they do not; the host's result when the target cannot grow.
tERROR CopyRange(tHostString& target, const tHostString& source, tDWORD pos, tDWORD count);

// Removes the first `count` characters (at most the length).
tERROR EraseFront(tHostString& str, tDWORD count);

// Wide text goes behind the string's text. REQUIRES: `text` does not point into `str`.
tERROR AppendWide(tHostString& str, std::u16string_view text);

// Writes the text to string property `id` of `os` as UTF-16. errParameterInvalid for a null
// object, else the host's answer.
tERROR WriteStringProperty(hOBJECT os, tPROPID id, const tHostString& text);

}  // namespace antispam_impl
