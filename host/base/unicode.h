// Text conversion and case folding of the host. Host text is UTF-16; narrow text is UTF-8.
// Every function is total: malformed input never fails, it turns into U+FFFD, so that text
// from mail (which is often broken) can always be carried through.
#pragma once

#include <string>
#include <string_view>

namespace host {

inline constexpr char16_t kReplacementChar = 0xFFFD;

// Each maximal ill-formed subsequence (a stray continuation byte, a truncated sequence, an
// overlong form, an encoded surrogate, a value above U+10FFFF) becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// A surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Simple (one unit to one unit) upper-casing of ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic. Built in rather than taken from the C library so that the answer never depends on
// the process locale or the target. Everything else, surrogates included, is left as it is.
char16_t ToUpper(char16_t c);
std::u16string ToUpper(std::u16string_view text);

}  // namespace host
