// How much of a message the MIME parser is given.
//
// The parser builds every part and header field it meets before any of them can be counted,
// and builds them dear: five bytes ("--b" and two line ends) make a part, a megabyte of them
// takes a second and a gigabyte of memory. So its input is cut, at the start of a line, before
// it could hold more part starts than ScanLimits::max_parts or more header fields than
// max_header_lines. Counted are the lines that could start a part (a delimiter line of a
// declared boundary, a Content-Type line naming an embedded message) and the lines that could
// start a header field; text that merely looks like them makes the count high, never low, and
// ordinary mail is far from either limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/engine/mime/scan_limits.h"

namespace engine::mime {

// The length of the prefix of `raw` the parser may read; sets kCutParts or kCutHeaderLines in
// `cuts` when it is shorter than `raw`.
size_t ParserInputSize(std::string_view raw, const ScanLimits& limits, uint32_t& cuts);

}  // namespace engine::mime
