// How much of a message the engine reads. Mail is hostile input: every loop over it is capped
// here, so that a message of any size or shape costs bounded memory and time. What lies past a
// limit is left unread and the message records which limit cut it (Message::cuts), which is a
// finding in itself: ordinary mail stays far below every one of these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine::mime {

// Bytes of the message that are read at all; the rest is ignored.
inline constexpr size_t kMaxMessageBytes = 16u << 20;
// Entries of the part list (containers included). Also bounds what the MIME parser may build:
// it never sees more part starts than this.
inline constexpr size_t kMaxParts = 256;
// Parts nested deeper than this (the top part has depth 0) are not listed.
inline constexpr size_t kMaxDepth = 16;
// Header fields, over all parts together, that the MIME parser may see.
inline constexpr size_t kMaxHeaderLines = 4096;
// Decoded bytes of one part that are kept or handed out.
inline constexpr size_t kMaxPartBytes = 1u << 20;
// Decoded text bytes over all text parts of the message together.
inline constexpr size_t kMaxTotalBytes = 2u << 20;
// HTML bytes of one part given to the HTML parser.
inline constexpr size_t kMaxHtmlBytes = 256u << 10;
// Elements and text runs of one HTML part that are visited.
inline constexpr size_t kMaxHtmlNodes = 20000;
// Open elements of one HTML part; the parser's cost per end tag grows with it.
inline constexpr size_t kMaxHtmlDepth = 128;
// Attributes of one HTML tag; the parser's cost per tag grows with their square.
inline constexpr size_t kMaxHtmlAttributes = 64;
// Links (HTML and plain text together) kept for the message.
inline constexpr size_t kMaxLinks = 1000;
// Bytes of one URL; a longer one is kept cut to this length (its host stays readable).
inline constexpr size_t kMaxUrlBytes = 2048;
// Bytes of the visible text kept for one link.
inline constexpr size_t kMaxLinkTextBytes = 256;

struct ScanLimits {
  size_t max_message_bytes = kMaxMessageBytes;
  size_t max_parts = kMaxParts;
  size_t max_depth = kMaxDepth;
  size_t max_header_lines = kMaxHeaderLines;
  size_t max_part_bytes = kMaxPartBytes;
  size_t max_total_bytes = kMaxTotalBytes;
  size_t max_html_bytes = kMaxHtmlBytes;
  size_t max_html_nodes = kMaxHtmlNodes;
  size_t max_html_depth = kMaxHtmlDepth;
  size_t max_html_attributes = kMaxHtmlAttributes;
  size_t max_links = kMaxLinks;
  size_t max_url_bytes = kMaxUrlBytes;
  size_t max_link_text_bytes = kMaxLinkTextBytes;

  bool operator==(const ScanLimits&) const = default;
};

// Which limits cut a message (bits of Message::cuts).
enum Cut : uint32_t {
  kCutMessageBytes = 1u << 0,
  kCutParts = 1u << 1,
  kCutDepth = 1u << 2,
  kCutHeaderLines = 1u << 3,
  kCutPartBytes = 1u << 4,
  kCutTotalBytes = 1u << 5,
  kCutHtmlBytes = 1u << 6,
  kCutHtmlNodes = 1u << 7,
  kCutHtmlDepth = 1u << 8,
  kCutHtmlAttributes = 1u << 9,
  kCutLinks = 1u << 10,
  kCutUrlBytes = 1u << 11,
};

}  // namespace engine::mime
