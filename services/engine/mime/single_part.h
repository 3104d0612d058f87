// The common message of one part, read without the MIME library's part tree: its header
// block is split into fields here, and only the fields that describe the part (Content-Type,
// Content-Disposition, Content-Transfer-Encoding) go through the library's parsers. Building
// the tree costs an object for every header field, which is most of the time a short
// message takes.
//
// Only a message whose reading is certain to be the library's is read this way: a header
// block of plain "Name: value" fields and folded lines ended by a blank line, each describing
// field at most once, and a type that is neither multipart nor message. For anything else
// the answer is false and nothing is changed.
#pragma once

#include <cstddef>

#include "services/engine/mime/message.h"

namespace engine::mime {

// Fills `m.header_end`, `m.headers` and the one entry of `m.parts` from the first `input`
// bytes of `m.raw`; false (and `m` untouched) when the message is not of that kind.
bool ReadSinglePart(Message& m, size_t input, const ScanLimits& limits);

}  // namespace engine::mime
