// A message's top header block read without the MIME library: the library builds an object
// for every header field, which is most of the time a short message takes.
//
// The common message of one part is read without the library's part tree: its header block is
// split into fields here, and only the fields that describe the part (Content-Type,
// Content-Disposition, Content-Transfer-Encoding) may go through the library's parsers.
//
// Only a message whose reading is certain to be the library's is read this way: a header
// block of plain "Name: value" fields and folded lines ended by a blank line, each describing
// field at most once, and a type that is neither multipart nor message. For anything else
// the answer is false and nothing is changed.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "services/engine/mime/message.h"

namespace engine::mime {

struct PlainField {
  std::string_view name;
  std::string_view raw;  // after the colon up to the end of its last line
};

// The fields of the header block at the start of `bytes` and the offset past its blank line;
// false when the block holds anything but plain "Name: value" fields and folded lines, or has
// no blank line.
bool SplitPlainHeader(std::string_view bytes, std::vector<PlainField>& fields, size_t& body);

// The one field of that name (any case) in `out`, null when there is none; false when there
// are several.
bool OnlyPlainField(const std::vector<PlainField>& fields, std::string_view name,
                    const PlainField*& out);

// Appends the fields to `m.headers` as the library would give them.
void AddPlainHeaders(Message& m, const std::vector<PlainField>& fields);

// Fills `m.header_end`, `m.headers` and the one entry of `m.parts` from the first `input`
// bytes of `m.raw`; false (and `m` untouched) when the message is not of that kind.
bool ReadSinglePart(Message& m, size_t input, const ScanLimits& limits);

}  // namespace engine::mime
