// One message as the engine reads it: its header fields decoded, a flat list of its MIME parts
// in document order, the readable text of its text parts, and every link it holds.
//
// The list is what the MIME information object hands out by index, so the part type numbers
// are part of the engine's interface:
//   0  the text part the checks read, at most one: the text a reader shows first. Of
//      alternatives that is the last one a reader can show (HTML before plain text, rendered),
//      unless it has no visible text; spam that says one thing in its plain alternative and
//      another in its HTML is read as the reader sees it. Elsewhere the first inline text/plain
//      or text/html part; an embedded message only when nothing outside it has text.
//   1  another text part shown inline (an alternative not chosen, a further inline text)
//   2  an attachment: a leaf that is neither an inline text nor an image
//   3  an image (any image/* leaf, attached or inline)
//   4  an embedded message (message/rfc822 and kin); its parts follow it in the list
//   5  a multipart container; its children follow it in the list
// The caller's preset 6 ("nothing written") is never used.
//
// What the rest of the engine takes from it:
//   - the MIME information object: the part count and types from `parts`; a part by index as
//     its `text` (text parts, when the text is asked for) or DecodedContent(); the stream of the
//     text part from Text(); the URL collection from Urls();
//   - the rule scanner: `headers` (raw and decoded), the parts' `text`, RawBody(), `links`,
//     and `raw` for the whole message;
//   - the classifier: Subject(), `headers`, Text(), and UrlHost() (text_urls.h) of the links;
//   - the anti-phishing service: the anchors of `links` with their visible text, the images.
//
// All text (header values, part text, link text, file names) is valid UTF-8.
// A Message is a value: it owns the bytes it was read from, and is safe to read from any number
// of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/mime/scan_limits.h"

namespace engine::mime {

enum class PartType : uint32_t {
  kText = 0,
  kOtherText = 1,
  kAttachment = 2,
  kImage = 3,
  kMessage = 4,
  kContainer = 5,
};

enum class Encoding : uint8_t { kIdentity, kBase64, kQuotedPrintable, kUuencode };

struct Header {
  std::string name;   // as written
  std::string raw;    // the value unfolded (line breaks removed), its bytes otherwise untouched
  std::string value;  // the value as a reader sees it: encoded words decoded, UTF-8
};

struct Address {
  std::string name;     // display name, decoded
  std::string address;  // addr-spec as written, e.g. "user@example.com"; may be empty
};

struct Part {
  uint32_t index = 0;
  int32_t parent = -1;  // index of the enclosing container, -1 for the top part
  uint32_t depth = 0;
  PartType type = PartType::kAttachment;
  std::string content_type;  // "type/subtype", lower case
  std::string charset;       // as declared, lower case; empty when none
  std::string filename;      // decoded; empty when none
  bool attachment = false;   // Content-Disposition: attachment
  Encoding encoding = Encoding::kIdentity;
  // The body of a leaf as it stands in the message (still transfer-encoded), as a range of
  // Message::raw. Containers have none.
  size_t body_offset = 0;
  size_t body_size = 0;
  // Text parts (text/*): the text as a reader sees it, in UTF-8, lines ending in LF; for HTML
  // the rendered text.
  std::string text;
  std::string text_charset;  // the charset the text was read in: declared, from HTML or guessed
  bool truncated = false;    // its text or content was cut at a limit
};

enum class LinkKind : uint8_t {
  kAnchor,   // href of <a> or <area>; `text` holds what the reader sees as the link
  kImage,    // src of <img>, background of any element
  kSource,   // any other src or href (frames, scripts, style sheets, media)
  kForm,     // action of <form>
  kText,     // a URL written in text (plain text, or the visible text of HTML)
  kRefresh,  // the target of <meta http-equiv="refresh">: the reader goes there by itself
};

struct Link {
  std::string url;  // as written (entities decoded, blanks and line breaks removed), the
                    // scheme in lower case
  std::string text;
  LinkKind kind = LinkKind::kText;
  uint32_t part = 0;  // index of the part it was found in
  bool truncated = false;
  bool password = false;  // a form that holds a password input
  // Written relative, and `url` is it resolved against the document's <base href>.
  bool resolved = false;
};

// Counts over the message's HTML parts, for the checks that look at HTML tricks.
struct HtmlStats {
  uint32_t parts = 0;
  uint32_t elements = 0;
  uint32_t anchors = 0;
  uint32_t images = 0;
  uint32_t forms = 0;
  uint32_t scripts = 0;
  uint32_t frames = 0;
  // Text inside elements the reader does not show (display:none, visibility:hidden,
  // font-size 0, the hidden attribute, text in the colour of its background); it is left out
  // of the part's text.
  uint32_t hidden_text_bytes = 0;
  // href and src targets that are data: URLs; they hold no host and are not links.
  uint32_t data_urls = 0;
};

struct Message {
  std::string raw;        // the bytes read (at most ScanLimits::max_message_bytes)
  size_t input_size = 0;  // the size of the message given
  size_t header_end = 0;  // where the top header block ends in `raw` (its blank line included)
  std::vector<Header> headers;  // top-level fields in order
  std::vector<Address> from;
  std::vector<Address> to;
  std::vector<Address> cc;
  std::vector<Address> reply_to;
  std::vector<Part> parts;
  int32_t text_part = -1;  // index of the part of type 0, -1 when there is none
  std::vector<Link> links;
  HtmlStats html;
  uint32_t cuts = 0;  // Cut bits of the limits that cut the message

  // The first field of that name (any case), or nullptr.
  const Header* Find(std::string_view name) const;
  // The decoded value of the first field of that name, empty when there is none.
  std::string_view Value(std::string_view name) const;
  std::string_view Subject() const { return Value("Subject"); }

  std::string_view RawHeaders() const { return std::string_view(raw).substr(0, header_end); }
  std::string_view RawBody() const { return std::string_view(raw).substr(header_end); }
  std::string_view RawBodyOf(const Part& part) const {
    return std::string_view(raw).substr(part.body_offset, part.body_size);
  }

  // The text of the part of type 0 (UTF-8), empty when there is none.
  std::string_view Text() const;
  // The distinct link URLs in order of first appearance.
  std::vector<std::string> Urls() const;
};

// Reads `bytes` as one message (RFC 5322 with MIME). Never fails: anything that is not a
// well-formed message is read as far as it makes sense, as a lenient mail reader would.
Message ParseMessage(std::string bytes, const ScanLimits& limits = {});

// The transfer-decoded bytes of `part` (a leaf), at most `max_bytes`. Empty for containers.
std::string DecodedContent(const Message& message, const Part& part,
                           size_t max_bytes = kMaxPartBytes);

}  // namespace engine::mime
