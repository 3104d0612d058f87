// The engine's reading of a message from raw bytes: MIME parts, transfer decoding, charsets,
// header text, HTML text and links, URLs in text; the bytes are also rendered as HTML directly,
// so that the HTML path is reached without a MIME header in front. The limits are set low so
// that every cut is reached with short inputs, and the promises of message.h are checked on
// every result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/engine/mime/charset.h"
#include "services/engine/mime/html_text.h"
#include "services/engine/mime/message.h"

using namespace engine::mime;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

ScanLimits FuzzLimits() {
  ScanLimits l;
  l.max_parts = 32;
  l.max_depth = 8;
  l.max_header_lines = 128;
  l.max_part_bytes = 4096;
  l.max_total_bytes = 8192;
  l.max_html_bytes = 4096;
  l.max_html_nodes = 400;
  l.max_html_depth = 24;
  l.max_html_attributes = 12;
  l.max_links = 48;
  l.max_url_bytes = 200;
  l.max_link_text_bytes = 40;
  return l;
}

void CheckMessage(const Message& m, const ScanLimits& l) {
  size_t type0 = 0;
  for (size_t i = 0; i < m.parts.size(); ++i) {
    const Part& p = m.parts[i];
    Check(p.index == i);
    Check(p.parent < static_cast<int32_t>(i));
    Check(p.body_offset + p.body_size <= m.raw.size());
    Check(p.text.size() <= l.max_part_bytes && IsUtf8(p.text) && IsUtf8(p.filename));
    type0 += p.type == PartType::kText;
    Check(DecodedContent(m, p, 512).size() <= 512);
  }
  Check(m.parts.size() <= l.max_parts && type0 <= 1);
  Check((m.text_part >= 0) == (type0 == 1));
  for (const Header& h : m.headers) Check(IsUtf8(h.value));
  for (const Address& a : m.from) Check(IsUtf8(a.name));
  Check(m.links.size() <= l.max_links);
  for (const Link& link : m.links)
    Check(!link.url.empty() && link.url.size() <= l.max_url_bytes &&
          link.text.size() <= l.max_link_text_bytes && IsUtf8(link.url) && IsUtf8(link.text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScanLimits limits = FuzzLimits();
  // Exact-size copies, so that a read past the end is caught.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckMessage(ParseMessage(bytes, limits), limits);
  const HtmlText html =
      RenderHtml(MakeValidUtf8(bytes), limits, limits.max_part_bytes, limits.max_links);
  Check(html.text.size() <= limits.max_part_bytes && IsUtf8(html.text));
  Check(html.links.size() <= limits.max_links);
  return 0;
}
