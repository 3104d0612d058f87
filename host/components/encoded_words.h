// Header text between the wire and the reader: RFC 2047 encoded words decoded on the way in,
// header fields written as a mail client expects them on the way out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// Lines of a header field written by this host stay under this many characters where they
// can; a line is never longer than kMaxLineLength.
inline constexpr size_t kFoldWidth = 76;
inline constexpr size_t kMaxLineLength = 998;

// An unfolded header value as a reader sees it, in UTF-16.
//   - An encoded word "=?charset?B|Q?text?=" is decoded through the platform's conversion of
//     its charset; words are found anywhere in the text, also inside a word of text, as
//     lenient mail readers do.
//   - The blanks between two adjacent encoded words are dropped, and adjacent words in the
//     same charset are joined before conversion, so a character split across two words (a
//     common fault of encoders) comes out whole.
//   - An encoded word whose charset is unknown (here or on the platform), whose encoding is
//     neither B nor Q, or whose text is not valid for its encoding (a base64 character out of
//     place, a length that leaves a single sextet, "=" in Q not followed by two hex digits) is
//     kept as its literal text; so is anything that only begins like one.
//   - All other bytes are UTF-8; an ill-formed sequence becomes U+FFFD.
std::u16string DecodeHeaderText(std::string_view raw);

// The lines of the header field "name: value" as this host writes it, without line ends; each
// line after the first begins with a space (a fold). A value of printable ASCII (tabs allowed)
// that does not begin with a blank and holds no "=?" is written as it is, folded at blanks;
// any other value, or one that cannot be folded within kMaxLineLength, becomes UTF-8 encoded
// words (Q or B, whichever is shorter), one per line, each holding whole characters. Reading
// the field back with DecodeHeaderText gives `value` again.
std::vector<std::string> WriteHeaderField(std::string_view name, std::u16string_view value);

}  // namespace host
