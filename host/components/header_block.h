// Finds the header block of a raw message and the fields in it, without changing a byte.
//
// A message is read line by line; a line ends after its LF (a CR before the LF belongs to the
// line end) or at the end of the data; a lone CR is an ordinary byte. A line that begins with
// a space or a tab continues the line before it; a line with its continuations is one entry,
// and an entry is a field when its unfolded text begins with a name of printable ASCII, blanks
// and a colon ("Subject:", also the obsolete "Subject :" and a name alone on its line with the
// colon on the next). The header block runs from the start up to, not including, the first of:
//   - an empty line (the separator, which belongs to the body part with everything after it);
//   - an entry that is no field: a message without separator has its body start at its first
//     line that is no header;
//   - the end of the data.
// Only the first entry may be no field and still stay in the block, when it is an mbox
// "From " envelope line or a line of blanks alone. A UTF-8 byte order mark in front of the
// first line is part of that line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The most bytes of one field that are unfolded and decoded. No mail software writes a longer
// field; its value reads as its first kMaxFieldBytes bytes, and the field itself stays in the
// block as it is (it can still be replaced).
inline constexpr size_t kMaxFieldBytes = 64 * 1024;

struct HeaderEntry {
  size_t begin = 0;       // offset of its first byte in the message
  size_t end = 0;         // one past its last byte, the line end of its last line included
  std::string_view name;  // empty for an entry that is no field
};

struct HeaderLayout {
  std::vector<HeaderEntry> entries;  // in message order; they cover [0, end) without gaps
  size_t end = 0;                    // where the body part (separator included) starts
};

HeaderLayout ParseHeaderBlock(std::string_view message);

// The value of a field from its raw text (first line, continuation lines, line ends): what
// follows the colon with every line end removed (unfolding) and the leading blanks dropped.
// Trailing blanks stay, so that a value written and read back is the same text.
std::string FieldValue(std::string_view field_text);

// `text` with every line end (CR LF or a bare LF) removed.
std::string RemoveLineEnds(std::string_view text);

}  // namespace host
