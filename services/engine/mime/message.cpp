#include "services/engine/mime/message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <unordered_set>

#include "services/engine/mime/charset.h"
#include "services/engine/mime/gmime_support.h"
#include "services/engine/mime/header_text.h"
#include "services/engine/mime/html_text.h"
#include "services/engine/mime/parser_input.h"
#include "services/engine/mime/single_part.h"
#include "services/engine/mime/text_urls.h"
#include "services/engine/mime/text_util.h"
#include "services/engine/mime/transfer_decoding.h"

namespace engine::mime {
namespace {

bool IsReadableText(const Part& p) {
  return p.content_type == "text/plain" || p.content_type == "text/html";
}

bool IsLeaf(const Part& p) {
  return p.type != PartType::kContainer && p.type != PartType::kMessage;
}

// Text with every CR LF made LF, as the rendered HTML has it.
std::string WithLineFeeds(std::string text) {
  size_t at = text.find("\r\n");
  if (at == std::string::npos) return text;
  size_t out = at;
  for (; at < text.size(); ++at) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
    text[out++] = text[at];
  }
  text.resize(out);
  return text;
}

bool HasVisibleText(const Part& p) {
  return std::any_of(p.text.begin(), p.text.end(), [](char c) { return !IsAsciiSpace(c); });
}

// The unfolded raw value of the first field `name` of a part, empty when there is none.
std::string RawField(GMimeObject* object, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  const int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(h), name) == 0) {
      const char* raw = g_mime_header_get_raw_value(h);
      return raw ? UnfoldHeader(raw) : std::string();
    }
  }
  return {};
}

// Builds the flat part list from the library's tree.
class PartWalker {
 public:
  // `shift` is added to offsets in `bytes` to give offsets in the message.
  PartWalker(Message& m, const ScanLimits& limits, GByteArray* bytes, size_t shift = 0)
      : m_(m), limits_(limits), bytes_(bytes), shift_(shift) {}

  void Walk(GMimeObject* object, int32_t parent, uint32_t depth) {
    if (!object) return;
    if (depth > limits_.max_depth) {
      m_.cuts |= kCutDepth;
      return;
    }
    if (m_.parts.size() >= limits_.max_parts) {
      m_.cuts |= kCutParts;
      return;
    }
    const auto index = static_cast<uint32_t>(m_.parts.size());
    Part& p = m_.parts.emplace_back();
    p.index = index;
    p.parent = parent;
    p.depth = depth;
    Describe(object, p);
    if (GMIME_IS_MULTIPART(object)) {
      p.type = PartType::kContainer;
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      const int count = g_mime_multipart_get_count(multipart);
      for (int i = 0; i < count; ++i)
        Walk(g_mime_multipart_get_part(multipart, i), static_cast<int32_t>(index), depth + 1);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
      p.type = PartType::kMessage;
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
      if (inner) Walk(g_mime_message_get_mime_part(inner), static_cast<int32_t>(index), depth + 1);
    } else if (GMIME_IS_PART(object)) {
      Body(GMIME_PART(object), m_.parts[index]);
    }
  }

 private:
  void Describe(GMimeObject* object, Part& p) {
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    const char* type = ct ? g_mime_content_type_get_media_type(ct) : nullptr;
    const char* subtype = ct ? g_mime_content_type_get_media_subtype(ct) : nullptr;
    p.content_type =
        ToLowerAscii(type ? type : "text") + "/" + ToLowerAscii(subtype ? subtype : "plain");
    const char* charset = ct ? g_mime_content_type_get_parameter(ct, "charset") : nullptr;
    if (charset) p.charset = ToLowerAscii(TrimAscii(charset));
    GMimeContentDisposition* cd = g_mime_object_get_content_disposition(object);
    p.attachment = cd && g_mime_content_disposition_is_attachment(cd);
    if (!GMIME_IS_PART(object)) return;
    // File names with encoded words are read again from the raw fields: the library's own
    // reading loses adjacent B words (header_text.h).
    const std::string raw_cd = RawField(object, "Content-Disposition");
    const std::string raw_ct = RawField(object, "Content-Type");
    if (raw_cd.find("=?") != std::string::npos || raw_ct.find("=?") != std::string::npos) {
      p.filename = FileNameParameter(raw_cd, true, {});
      if (p.filename.empty()) p.filename = FileNameParameter(raw_ct, false, {});
    } else if (const char* name = g_mime_part_get_filename(GMIME_PART(object))) {
      p.filename = MakeValidUtf8(name);
    }
  }

  void Body(GMimePart* part, Part& p) {
    p.type = PartType::kAttachment;
    switch (g_mime_part_get_content_encoding(part)) {
      case GMIME_CONTENT_ENCODING_BASE64:
        p.encoding = Encoding::kBase64;
        break;
      case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
        p.encoding = Encoding::kQuotedPrintable;
        break;
      case GMIME_CONTENT_ENCODING_UUENCODE:
        p.encoding = Encoding::kUuencode;
        break;
      default:
        p.encoding = Encoding::kIdentity;
        break;
    }
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* s = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    // With a persistent stream the parser's content streams are windows on its own buffer,
    // so a part's body is a range of the message bytes.
    if (!s || !GMIME_IS_STREAM_MEM(s) ||
        g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(s)) != bytes_)
      return;
    const auto size = static_cast<gint64>(bytes_->len);
    const gint64 begin = std::clamp<gint64>(s->bound_start, 0, size);
    const gint64 end = s->bound_end < 0 ? size : std::clamp<gint64>(s->bound_end, begin, size);
    p.body_offset = static_cast<size_t>(begin) + shift_;
    p.body_size = static_cast<size_t>(end - begin);
  }

  Message& m_;
  const ScanLimits& limits_;
  GByteArray* bytes_;
  size_t shift_;
};

void CollectHeaders(GMimeObject* top, Message& m) {
  GMimeHeaderList* list = g_mime_object_get_header_list(top);
  const int count = list ? g_mime_header_list_get_count(list) : 0;
  m.headers.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(h);
    const char* raw = g_mime_header_get_raw_value(h);
    m.headers.push_back(Header{MakeValidUtf8(name ? name : ""), raw ? UnfoldHeader(raw) : "", ""});
  }
}

// The part a reader shows as the message's text, below `index`; -1 when none. Embedded
// messages are entered only when `into_messages`.
int32_t ChooseText(const Message& m, const std::vector<std::vector<uint32_t>>& children,
                   uint32_t index, bool into_messages) {
  const Part& p = m.parts[index];
  if (p.type == PartType::kMessage) {
    return into_messages && !children[index].empty()
               ? ChooseText(m, children, children[index][0], into_messages)
               : -1;
  }
  if (p.type != PartType::kContainer) return IsReadableText(p) && !p.attachment ? index : -1;
  const std::vector<uint32_t>& kids = children[index];
  if (p.content_type == "multipart/encrypted" || kids.empty()) return -1;
  if (p.content_type == "multipart/related" || p.content_type == "multipart/signed")
    return ChooseText(m, children, kids[0], into_messages);
  int32_t fallback = -1;
  if (p.content_type == "multipart/alternative") {
    // The richest alternative a reader can show is the last; one without text gives way.
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) {
      const int32_t chosen = ChooseText(m, children, *k, into_messages);
      if (chosen < 0) continue;
      if (HasVisibleText(m.parts[chosen])) return chosen;
      if (fallback < 0) fallback = chosen;
    }
    return fallback;
  }
  for (const uint32_t k : kids) {
    const int32_t chosen = ChooseText(m, children, k, into_messages);
    if (chosen < 0) continue;
    if (HasVisibleText(m.parts[chosen])) return chosen;
    if (fallback < 0) fallback = chosen;
  }
  return fallback;
}

class TextReader {
 public:
  TextReader(Message& m, const ScanLimits& limits)
      : m_(m), limits_(limits), total_left_(limits.max_total_bytes) {}

  void Read(Part& p) {
    if (total_left_ == 0) {
      m_.cuts |= kCutTotalBytes;
      p.truncated = true;
      return;
    }
    const bool by_part = limits_.max_part_bytes <= total_left_;
    const size_t budget = by_part ? limits_.max_part_bytes : total_left_;
    // A body without transfer encoding is read where it stands.
    std::string decoded;
    std::string_view bytes = m_.RawBodyOf(p);
    if (p.encoding == Encoding::kIdentity) {
      if (bytes.size() > budget) {
        bytes = bytes.substr(0, budget);
        Cut(p, by_part);
      }
    } else {
      if (!DecodeTransfer(bytes, p.encoding, budget, decoded)) Cut(p, by_part);
      bytes = decoded;
    }
    total_left_ -= bytes.size();
    const bool html = p.content_type == "text/html";
    std::string charset = p.charset;
    if (charset.empty() && html) charset = HtmlDeclaredCharset(bytes);
    Utf8Text utf8 = ToUtf8(bytes, charset, budget);
    if (utf8.truncated) Cut(p, by_part);
    p.text_charset = std::move(utf8.charset);
    const size_t first_link = m_.links.size();
    if (html) {
      HtmlText rendered = RenderHtml(utf8.text, limits_, budget, LinkRoom());
      m_.cuts |= rendered.cuts;
      if (rendered.text_truncated) Cut(p, by_part);
      if (rendered.cuts & (kCutHtmlBytes | kCutHtmlNodes | kCutHtmlDepth)) p.truncated = true;
      m_.links.reserve(m_.links.size() + rendered.links.size());
      for (Link& l : rendered.links) {
        l.part = p.index;
        m_.links.push_back(std::move(l));
      }
      Add(m_.html, rendered.stats);
      p.text = std::move(rendered.text);
    } else {
      p.text = WithLineFeeds(std::move(utf8.text));
    }
    AddTextUrls(p, first_link);
  }

 private:
  void Cut(Part& p, bool by_part) {
    m_.cuts |= by_part ? kCutPartBytes : kCutTotalBytes;
    p.truncated = true;
  }

  static void Add(HtmlStats& sum, const HtmlStats& s) {
    sum.parts += s.parts;
    sum.elements += s.elements;
    sum.anchors += s.anchors;
    sum.images += s.images;
    sum.forms += s.forms;
    sum.scripts += s.scripts;
    sum.frames += s.frames;
    sum.hidden_text_bytes += s.hidden_text_bytes;
    sum.data_urls += s.data_urls;
  }

  // URLs written in the text; in HTML text, one that is already a link target of the part
  // (the visible text of an anchor, say) is not counted twice.
  void AddTextUrls(const Part& p, size_t first_link) {
    std::unordered_set<std::string_view> known;
    for (size_t i = first_link; i < m_.links.size(); ++i) known.insert(m_.links[i].url);
    const size_t room = LinkRoom();
    // One more than there is room for tells whether the limit cut something.
    const std::vector<TextUrl> found = FindTextUrls(p.text, room + 1);
    std::vector<Link> added;
    for (const TextUrl& u : found) {
      bool truncated = false;
      std::string url = CleanLinkTarget(std::string_view(p.text).substr(u.begin, u.size),
                                        limits_.max_url_bytes, truncated);
      if (url.empty() || known.count(url)) continue;
      if (added.size() >= room) {
        m_.cuts |= kCutLinks;
        break;
      }
      if (truncated) m_.cuts |= kCutUrlBytes;
      added.push_back(Link{std::move(url), {}, LinkKind::kText, p.index, truncated});
    }
    for (Link& l : added) m_.links.push_back(std::move(l));
  }

  size_t LinkRoom() const {
    return limits_.max_links - std::min(limits_.max_links, m_.links.size());
  }

  Message& m_;
  const ScanLimits& limits_;
  size_t total_left_;
};

void ReadTexts(Message& m, const ScanLimits& limits) {
  TextReader reader(m, limits);
  // Inline text first, so that a large text attachment cannot use up the budget of the
  // message's own text.
  for (const bool attachments : {false, true})
    for (Part& p : m.parts)
      if (IsLeaf(p) && p.content_type.starts_with("text/") && p.attachment == attachments)
        reader.Read(p);
}

void AssignTypes(Message& m) {
  std::vector<std::vector<uint32_t>> children(m.parts.size());
  for (const Part& p : m.parts)
    if (p.parent >= 0) children[p.parent].push_back(p.index);
  for (Part& p : m.parts) {
    if (!IsLeaf(p)) continue;
    if (p.content_type.starts_with("image/")) {
      p.type = PartType::kImage;
    } else if (p.content_type.starts_with("text/")) {
      p.type = p.attachment ? PartType::kAttachment : PartType::kOtherText;
    } else {
      p.type = PartType::kAttachment;
    }
  }
  if (m.parts.empty()) return;
  int32_t chosen = ChooseText(m, children, 0, false);
  if (chosen < 0) chosen = ChooseText(m, children, 0, true);
  m.text_part = chosen;
  if (chosen >= 0) m.parts[chosen].type = PartType::kText;
}

void DecodeHeaders(Message& m) {
  std::string fallback;
  if (m.text_part >= 0) fallback = m.parts[m.text_part].text_charset;
  if (fallback == "us-ascii") fallback.clear();
  for (Header& h : m.headers) h.value = DecodeHeaderText(h.raw, fallback);
  const struct {
    std::string_view name;
    std::vector<Address>* out;
  } kAddressFields[] = {{"From", &m.from}, {"To", &m.to}, {"Cc", &m.cc}, {"Reply-To", &m.reply_to}};
  for (const auto& field : kAddressFields) {
    for (const Header& h : m.headers) {
      if (!host::ascii::EqualNoCase(h.name, field.name)) continue;
      for (Address& a : ParseAddresses(h.raw, fallback)) {
        if (field.out->size() >= kMaxAddressesPerField) break;
        field.out->push_back(std::move(a));
      }
    }
  }
}

// Reads the first `input` bytes of the message through the MIME library's part tree, with the
// top header block read here: the library is given only the fields that describe the top part
// (the others would each cost it an object), and the body where it stands, so that its
// offsets are those of the message shifted by what was left out. False (and `m` untouched)
// when the header block is not plain.
bool ReadPartTreeOfPlainHeader(Message& m, size_t input, const ScanLimits& limits) {
  if (m.raw.starts_with("From ")) return false;
  const std::string_view bytes = std::string_view(m.raw).substr(0, input);
  std::vector<PlainField> fields;
  size_t body = 0;
  if (!SplitPlainHeader(bytes, fields, body)) return false;
  std::string header;
  for (const std::string_view name :
       {"Content-Type", "Content-Disposition", "Content-Transfer-Encoding"}) {
    const PlainField* f = nullptr;
    if (!OnlyPlainField(fields, name, f)) return false;
    if (!f) continue;
    // The library reads 8-bit bytes in these fields in the light of the whole header block.
    if (!IsAscii(f->raw)) return false;
    // The field as written, its line ends included: the library's reading of a folded
    // value depends on them.
    const auto begin = static_cast<size_t>(f->name.data() - bytes.data());
    const size_t end =
        bytes.find('\n', static_cast<size_t>(f->raw.data() - bytes.data()) + f->raw.size()) + 1;
    header.append(bytes.substr(begin, end - begin));
  }
  header += '\n';
  GByteArray* array = g_byte_array_sized_new(static_cast<guint>(header.size() + input - body));
  g_byte_array_append(array, reinterpret_cast<const guint8*>(header.data()),
                      static_cast<guint>(header.size()));
  g_byte_array_append(array, reinterpret_cast<const guint8*>(bytes.data() + body),
                      static_cast<guint>(input - body));
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(array));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_persist_stream(parser.get(), TRUE);
  GObjectPtr<GMimeObject> top(g_mime_parser_construct_part(parser.get(), ParserOptions()));
  if (!top) return false;
  m.header_end = body;
  AddPlainHeaders(m, fields);
  PartWalker(m, limits, array, body - header.size()).Walk(top.get(), -1, 0);
  return true;
}

// Reads the first `input` bytes of the message through the MIME library's part tree.
void ReadPartTree(Message& m, size_t input, const ScanLimits& limits) {
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(m.raw.data(), input));
  GByteArray* stream_bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  // An mbox separator line ("From sender date") is no header field; the parser starts after
  // it and still counts offsets from the start of the bytes.
  if (m.raw.starts_with("From ")) {
    const size_t eol = m.raw.find('\n');
    g_mime_stream_seek(
        stream.get(),
        static_cast<gint64>(eol == std::string::npos ? input : std::min(eol + 1, input)),
        GMIME_STREAM_SEEK_SET);
  }
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_persist_stream(parser.get(), TRUE);
  // The top part rather than a message object: the latter would also parse its date, subject
  // and addresses, which are read here another way, for a third more time.
  GObjectPtr<GMimeObject> top(g_mime_parser_construct_part(parser.get(), ParserOptions()));
  if (top) {
    const gint64 end = g_mime_parser_get_headers_end(parser.get());
    m.header_end = end < 0 ? input : std::min(static_cast<size_t>(end), input);
    // The blank line that ends the header block belongs to it.
    if (m.raw.compare(m.header_end, 2, "\r\n") == 0)
      m.header_end += 2;
    else if (m.raw.compare(m.header_end, 1, "\n") == 0)
      m.header_end += 1;
    CollectHeaders(top.get(), m);
    PartWalker(m, limits, stream_bytes).Walk(top.get(), -1, 0);
  }
}

}  // namespace

const Header* Message::Find(std::string_view name) const {
  for (const Header& h : headers)
    if (host::ascii::EqualNoCase(h.name, name)) return &h;
  return nullptr;
}

std::string_view Message::Value(std::string_view name) const {
  const Header* h = Find(name);
  return h ? std::string_view(h->value) : std::string_view();
}

std::string_view Message::Text() const {
  return text_part >= 0 ? std::string_view(parts[text_part].text) : std::string_view();
}

std::vector<std::string> Message::Urls() const {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const Link& l : links)
    if (seen.insert(l.url).second) out.push_back(l.url);
  return out;
}

Message ParseMessage(std::string bytes, const ScanLimits& limits) {
  EnsureMimeLibrary();
  Message m;
  m.input_size = bytes.size();
  if (bytes.size() > limits.max_message_bytes) {
    bytes.resize(limits.max_message_bytes);
    m.cuts |= kCutMessageBytes;
  }
  m.raw = std::move(bytes);
  const size_t input = ParserInputSize(m.raw, limits, m.cuts);
  if (!ReadSinglePart(m, input, limits) && !ReadPartTreeOfPlainHeader(m, input, limits))
    ReadPartTree(m, input, limits);
  if (m.parts.empty()) {
    // Not a message the library can read (no header block): a reader shows it as plain text.
    Part& p = m.parts.emplace_back();
    p.content_type = "text/plain";
    p.body_offset = m.header_end;
    p.body_size = input - m.header_end;
  }
  ReadTexts(m, limits);
  AssignTypes(m);
  DecodeHeaders(m);
  return m;
}

std::string DecodedContent(const Message& message, const Part& part, size_t max_bytes) {
  std::string out;
  if (IsLeaf(part)) DecodeTransfer(message.RawBodyOf(part), part.encoding, max_bytes, out);
  return out;
}

}  // namespace engine::mime
