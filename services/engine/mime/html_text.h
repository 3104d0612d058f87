// HTML made readable text and links, through libxml2's HTML parser in streaming (SAX) mode.
//
// The text is what a reader sees: markup, comments, scripts, styles and the head left out,
// blanks collapsed as a browser does (kept inside <pre>), a line break around every block
// element and at <br>, a blank between table cells. Text the reader cannot see (display:none,
// visibility:hidden, font-size 0, the hidden attribute, a text colour equal to the nearest
// background colour) is left out and counted in HtmlStats::hidden_text_bytes: spam hides
// harmless words there for a learning filter to read.
//
// Links: the href of <a> and <area> with the visible text inside the anchor, the src of <img>,
// the background of any element, the action of <form>, the target of a meta refresh, and every
// other href and src. Relative targets are resolved against the document's first <base href>
// when that is an absolute http or https URL (Link::relative keeps them as written). A link
// that cannot lead anywhere (empty, a bare "#fragment", data:, cid: and mid:) is left out;
// data: targets are counted in HtmlStats::data_urls.
//
// Cost stays linear in the input: the parser is stopped at ScanLimits::max_html_nodes and
// max_html_depth (its work per end tag grows with the open elements), and a tag's attributes
// past max_html_attributes are blanked before it parses (its work per tag grows with their
// square).
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/mime/message.h"

namespace engine::mime {

struct HtmlText {
  std::string text;
  std::vector<Link> links;  // their `part` left 0 for the caller to set
  HtmlStats stats;          // of this document; stats.parts is 1
  uint32_t cuts = 0;        // kCutHtml* and kCutLinks / kCutUrlBytes bits
  bool text_truncated = false;
};

// Renders `html` (UTF-8), keeping at most `max_text_bytes` of text and `max_links` links.
HtmlText RenderHtml(std::string_view html, const ScanLimits& limits, size_t max_text_bytes,
                    size_t max_links);

// The charset an HTML document declares for itself in its first kilobyte (<meta charset=...>
// or http-equiv Content-Type), lower case; empty when none.
std::string HtmlDeclaredCharset(std::string_view html);

// A link target as it is kept: blanks around it and line breaks and tabs inside it removed,
// the scheme lowered, cut to `max_bytes`. Empty when the link cannot lead anywhere (see above);
// `data`, when given, tells whether that is because it is a data: URL.
std::string CleanLinkTarget(std::string_view target, size_t max_bytes, bool& truncated,
                            bool* data = nullptr);

}  // namespace engine::mime
