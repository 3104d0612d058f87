/*
 * Turns the raw bytes of one mail into the headers, text, HTML, links and part counts a rule scan
 * reads, with GMime for the MIME structure and Gumbo for the HTML. DecodeForScan cuts off the raw
 * body, copies the headers and then walks the parts with VisitPart, which gathers plain text and
 * rendered HTML apart in a Walk. Links come from HTML attributes during the walk and from the
 * chosen body text after it, and are sorted and made unique last. View then lends the result to a
 * scan.
 */
#include "services/engine/rules/tools/corpus_decode.h"

#include <gmime/gmime.h>
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

namespace as::engine::rules::tools {
namespace {

// GMime has to be initialised before its first use; call_once lets several threads decode at the
// same time without doing that twice.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The cast keeps UTF-8 bytes inside a URL: as a signed char, a byte of 0x80 or more is negative
// and would count as a stop.
bool IsUrlStop(char c) {
  return static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == '"' || c == '\'';
}

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// URLs written in text: scheme forms and "www." forms, without the punctuation a sentence
// puts after them.
void FindTextUrls(std::string_view text, std::vector<std::string>& urls) {
  static constexpr std::array<std::string_view, 4> kStarts = {"http://", "https://", "ftp://",
                                                              "www."};
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t best = std::string_view::npos;
    for (const std::string_view start : kStarts) {
      for (std::size_t at = text.find(start, i); at != std::string_view::npos;
           at = text.find(start, at + 1)) {
        if (at == 0 || !IsWordChar(text[at - 1]) || start != "www.") {
          best = std::min(best, at);
          break;
        }
      }
    }
    if (best == std::string_view::npos) return;
    std::size_t end = best;
    while (end < text.size() && !IsUrlStop(text[end])) ++end;
    std::string_view url = text.substr(best, end - best);
    while (!url.empty() && std::strchr(".,;:!?)]}", url.back()) != nullptr) url.remove_suffix(1);
    if (url.size() > 7) urls.emplace_back(url);
    i = end;
  }
}

// These tags get a line end before and after their content, which keeps the words of neighbouring
// cells and paragraphs apart.
bool IsBlock(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_CENTER:
      return true;
    default:
      return false;
  }
}

// The visible text of an HTML tree and the links it holds.
void Render(const GumboNode* node, std::string& text, std::vector<std::string>& urls, int depth) {
  // Bounds the recursion, and with it the stack, on deeply nested HTML. What lies deeper adds
  // neither text nor links.
  if (depth > 200) return;
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
      node->type == GUMBO_NODE_CDATA) {
    text += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& element = node->v.element;
  // Returning before the attributes are read means the src of a script is not taken as a link
  // either.
  if (element.tag == GUMBO_TAG_SCRIPT || element.tag == GUMBO_TAG_STYLE) return;
  for (const char* name : {"href", "src", "action", "background"}) {
    if (const GumboAttribute* a = gumbo_get_attribute(&element.attributes, name)) {
      std::string_view value = a->value;
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
        value.remove_prefix(1);
      }
      // Jumps within the page and mail addresses are left out; relative references are kept as
      // written.
      if (!value.empty() && value.front() != '#' && value.substr(0, 7) != "mailto:") {
        urls.emplace_back(value);
      }
    }
  }
  if (IsBlock(element.tag)) text += '\n';
  for (unsigned i = 0; i < element.children.length; ++i) {
    Render(static_cast<const GumboNode*>(element.children.data[i]), text, urls, depth + 1);
  }
  if (IsBlock(element.tag)) text += '\n';
}

// Rendering leaves the source's line structure behind; keep one line end per run of them.
std::string SqueezeBlankLines(std::string_view text) {
  // Line ends are only counted, and one is written when the next character comes, so "a\r\n\n\nb"
  // gives "a\nb" and line ends at the close vanish. A space between two line ends splits the run.
  std::string out;
  out.reserve(text.size());
  std::size_t line_ends = 0;
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      ++line_ends;
      continue;
    }
    if (line_ends) out += '\n';
    line_ends = 0;
    if (out.empty() && std::isspace(static_cast<unsigned char>(c))) continue;
    out += c;
  }
  return out;
}

// State of one pass over the parts, handed to VisitPart through GMime's untyped pointer. The two
// texts stay apart because DecodeForScan uses only one of them.
struct Walk {
  DecodedMessage* out;
  std::string plain;
  std::string rendered;
};

void VisitPart(GMimeObject*, GMimeObject* part, gpointer data) {
  auto& walk = *static_cast<Walk*>(data);
  // Containers such as multiparts are not counted, only the parts inside them.
  if (!GMIME_IS_PART(part)) return;
  ++walk.out->facts.part_count;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  const char* media = type ? g_mime_content_type_get_media_type(type) : "text";
  const char* sub = type ? g_mime_content_type_get_media_subtype(type) : "plain";
  const bool attachment = g_mime_part_is_attachment(GMIME_PART(part));
  // Tested before the attachment case, so an attached image counts as an image alone.
  if (g_ascii_strcasecmp(media, "image") == 0) {
    ++walk.out->facts.image_parts;
    return;
  }
  // A text part sent as an attachment is counted but not read: its words and links do not reach
  // the rules.
  if (!GMIME_IS_TEXT_PART(part) || attachment) {
    ++walk.out->facts.attachment_parts;
    return;
  }
  // The returned string belongs to this function until g_free below. The Gumbo tree points into
  // it, so the tree is destroyed first.
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  if (!text) return;
  if (g_ascii_strcasecmp(sub, "html") == 0) {
    ++walk.out->facts.html_parts;
    walk.out->facts.html_bytes += std::strlen(text);
    walk.out->html += text;
    GumboOutput* tree = gumbo_parse(text);
    std::string visible;
    Render(tree->root, visible, walk.out->urls, 0);
    gumbo_destroy_output(&kGumboDefaultOptions, tree);
    visible = SqueezeBlankLines(visible);
    // Measured after squeezing: "<p>Hi</p>" adds 9 to html_bytes and 3 here, for a line end and
    // "Hi".
    walk.out->facts.html_text_bytes += visible.size();
    walk.rendered += visible;
  } else {
    ++walk.out->facts.text_parts;
    walk.plain += text;
    walk.plain += '\n';
  }
  g_free(text);
}

}  // namespace

ScanInput DecodedMessage::View() const {
  ScanInput in;
  in.headers.reserve(headers.size());
  for (const auto& [name, value] : headers) in.headers.push_back({name, value});
  in.body_text = body_text;
  in.html = html;
  in.raw_body = raw_body;
  in.urls.assign(urls.begin(), urls.end());
  in.message = message;
  in.facts = facts;
  return in;
}

DecodedMessage DecodeForScan(std::string bytes) {
  InitOnce();
  DecodedMessage out;
  out.message = std::move(bytes);
  std::size_t body_at = out.message.find("\n\n");
  const std::size_t crlf = out.message.find("\r\n\r\n");
  // The body starts after the first blank line in either line-end style. In "A: b\r\n\r\nx\n\ny"
  // the CRLF pair at 4 comes before the LF pair at 9, so the body starts at 8.
  if (crlf != std::string::npos && (body_at == std::string::npos || crlf < body_at)) {
    body_at = crlf + 4;
  } else if (body_at != std::string::npos) {
    body_at += 2;
  }
  out.raw_body = body_at == std::string::npos ? "" : out.message.substr(body_at);

  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(out.message.data(), out.message.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  // When parsing fails, the caller still gets the message and its raw body, with all else empty.
  if (!message) return out;

  // The message keeps its Content-* fields on its top part.
  GMimeObject* top = g_mime_message_get_mime_part(message);
  for (GMimeObject* object : {GMIME_OBJECT(message), top}) {
    if (!object) continue;
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    const int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
      const char* name = g_mime_header_get_name(header);
      if (object == top && g_ascii_strncasecmp(name, "Content-", 8) != 0) continue;
      const char* value = g_mime_header_get_value(header);
      std::string text = value ? value : "";
      // A folded header value becomes one line; each CR and each LF turns into a space of its own.
      std::replace(text.begin(), text.end(), '\n', ' ');
      std::replace(text.begin(), text.end(), '\r', ' ');
      out.headers.emplace_back(name ? name : "", std::move(text));
    }
  }

  Walk walk{&out, {}, {}};
  g_mime_message_foreach(message, VisitPart, &walk);
  g_object_unref(message);

  // Rendered HTML stands in only when no plain text part was read, so a mail carrying both forms
  // is not matched twice.
  out.body_text = walk.plain.empty() ? walk.rendered : walk.plain;
  FindTextUrls(walk.plain.empty() ? walk.rendered : walk.plain, out.urls);
  // std::unique removes only neighbours that are equal, hence the sort; the order in the mail is
  // lost.
  std::sort(out.urls.begin(), out.urls.end());
  out.urls.erase(std::unique(out.urls.begin(), out.urls.end()), out.urls.end());
  return out;
}

}  // namespace as::engine::rules::tools
