// Punycode (RFC 3492): the ASCII form in which mail writes a host label outside ASCII, after
// the "xn--" prefix. Only decoding is needed: the URL check looks hosts up in their Unicode
// form.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace antispam_impl::punycode {

// What the decoder answers, as RFC 3492's reference decoder names its outcomes.
enum class Status { kSuccess, kBadInput, kBigOutput, kOverflow };

// Work area of one label, in code points, and of the label's 8-bit copy, in characters. A
// label never decodes to more code points than it has characters, so a host label (at most
// this long) always fits.
inline constexpr size_t kWorkAreaSize = 256;

// Decodes `input` (the text after "xn--") into code points at the front of `output`; `length`
// receives their number (0 unless kSuccess). The letter case of the input is not kept. Besides
// the failures of RFC 3492, a code point that UTF-16 cannot carry (above U+10FFFF, or a
// surrogate) is bad input. Each output code point costs O(length) for its insertion, so keep
// `input` to the size of a label.
Status Decode(std::string_view input, std::span<char32_t> output, size_t& length);

// Decodes one label of host text (without its "xn--") to UTF-16 at the front of `output`;
// `written` receives the number of units. False when the label is longer than the work area,
// holds a character outside ASCII, is not valid Punycode, or its decoding does not fit into
// `output` (one code point above U+FFFF takes two units).
bool DecodeLabel(std::u16string_view label, std::span<char16_t> output, size_t& written);

}  // namespace antispam_impl::punycode
