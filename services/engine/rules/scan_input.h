// What the rules look at: a message already decoded by the MIME layer.
//
// Every member is a view; the caller keeps the bytes alive for the duration of a scan. Texts
// are UTF-8 where the MIME layer could convert them; the rules match bytes, so a stray byte
// that is not UTF-8 does no harm.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace as::engine::rules {

// Each target text is looked at up to this many bytes: spam puts its message first, and a huge
// part must not cost the scan more than this.
inline constexpr std::size_t kMaxScanBytes = 512 * 1024;

struct HeaderField {
  std::string_view name;   // as written, compared without regard to case
  std::string_view value;  // unfolded, encoded words decoded
};

// Counts from the part tree that regular expressions cannot see.
struct MessageFacts {
  std::size_t part_count = 0;        // leaf parts
  std::size_t text_parts = 0;        // text/plain parts
  std::size_t html_parts = 0;        // text/html parts
  std::size_t image_parts = 0;       // image/* parts
  std::size_t attachment_parts = 0;  // parts that are neither the text nor an inline image
  std::size_t html_bytes = 0;        // decoded size of the HTML parts
  std::size_t html_text_bytes = 0;   // size of the visible text those parts render to
};

struct ScanInput {
  std::vector<HeaderField> headers;  // the message's own header, in order
  std::string_view body_text;
  std::string_view html;
  std::string_view raw_body;
  std::vector<std::string_view> urls;
  std::string_view message;
  MessageFacts facts;
};

}  // namespace as::engine::rules
