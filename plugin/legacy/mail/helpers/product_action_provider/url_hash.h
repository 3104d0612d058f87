// The 64-bit hash that names a URL on the host's threats list. The same URL text always gives
// the same hash, whichever sender reports it.
#pragma once

#include <string_view>

#include "sdk/tessel/types.h"

namespace ot::helpers {

// MD5 of the text's UTF-16LE bytes, read as four little-endian words w0..w3 and folded into
// (w3 ^ w1) << 32 | (w2 ^ w0).
tQWORD UrlHash(std::u16string_view url) noexcept;

}  // namespace ot::helpers
