/*
 * Reads the header block of a simple one-part message directly from its bytes, turning to the
 * GMime parsers only for values that need them. The block is first split into views over the
 * message text, then the fields that describe the part are picked out, checked and read. Every
 * check that can refuse the message comes before the first write to it, so a caller can fall back
 * to a full parse after a false answer. The views stay usable only while the message text is left
 * unchanged, which is why names and values are copied into the result.
 */
#include "services/engine/mime/single_part.h"

#include <gmime/gmime.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/mime/charset.h"
#include "services/engine/mime/gmime_support.h"
#include "services/engine/mime/header_text.h"
#include "services/engine/mime/text_util.h"

namespace engine::mime {
namespace {

// A Content-Type value in its plain form, "type/subtype" and "; name=value" parameters of
// tokens and simple quoted strings, as the library would read it.
struct PlainType {
  // These are views into the string given to ReadPlainType, so that string must outlive them.
  std::string_view type;
  std::string_view subtype;
  std::string_view charset;  // empty when none
  std::string_view name;
  bool has_charset = false;
  bool has_name = false;
};

// Leaving out '*' matters: in "name*=x" the token stops at the star, the '=' test fails, and the
// extended form is refused.
bool IsTokenChar(char c) {
  return c > ' ' && c < 127 &&
         std::string_view("()<>@,;:\\\"/[]?=*").find(c) == std::string_view::npos;
}

// Returns `at` itself when no token starts there, which callers test to refuse an empty name or
// value.
size_t TokenEnd(std::string_view s, size_t at) {
  while (at < s.size() && IsTokenChar(s[at])) ++at;
  return at;
}

// False when the value is in any other form (comments, RFC 2231 or encoded words, escapes,
// a parameter given twice, stray separators): the library's parser reads those.
bool ReadPlainType(std::string_view v, PlainType& out) {
  // On a false return `out` may be partly filled, so it must be read only after true.
  size_t i = TokenEnd(v, 0);
  if (i == 0 || i >= v.size() || v[i] != '/') return false;
  out.type = v.substr(0, i);
  const size_t sub = i + 1;
  i = TokenEnd(v, sub);
  if (i == sub) return false;
  out.subtype = v.substr(sub, i - sub);
  std::vector<std::string_view> seen;
  while (i < v.size()) {
    while (i < v.size() && host::ascii::IsBlank(v[i])) ++i;
    // Trailing blanks are refused here; a trailing ';' is refused just below, as an empty
    // attribute name.
    if (i >= v.size() || v[i] != ';') return false;
    ++i;
    while (i < v.size() && host::ascii::IsBlank(v[i])) ++i;
    const size_t attribute = i;
    i = TokenEnd(v, i);
    if (i == attribute || i >= v.size() || v[i] != '=') return false;
    const std::string_view name = v.substr(attribute, i - attribute);
    ++i;
    std::string_view value;
    if (i < v.size() && v[i] == '"') {
      const size_t close = v.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      value = v.substr(i + 1, close - i - 1);
      // Refusing backslashes also proves that the first quote found really closes the string and
      // is not an escaped one.
      for (const char c : value)
        if (c == '\\' || c < ' ' || c > '~') return false;
      // Only quoted values need this test, because neither '=' nor '?' can be in a token.
      if (value.find("=?") != std::string_view::npos) return false;
      i = close + 1;
    } else {
      const size_t begin = i;
      i = TokenEnd(v, i);
      if (i == begin) return false;
      value = v.substr(begin, i - begin);
    }
    for (const std::string_view other : seen)
      if (host::ascii::EqualNoCase(other, name)) return false;
    seen.push_back(name);
    if (host::ascii::EqualNoCase(name, "charset")) {
      out.charset = value;
      out.has_charset = true;
    } else if (host::ascii::EqualNoCase(name, "name")) {
      out.name = value;
      out.has_name = true;
    }
  }
  return true;
}

Encoding EncodingOf(const char* value) {
  switch (g_mime_content_encoding_from_string(value)) {
    case GMIME_CONTENT_ENCODING_BASE64:
      return Encoding::kBase64;
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
      return Encoding::kQuotedPrintable;
    case GMIME_CONTENT_ENCODING_UUENCODE:
      return Encoding::kUuencode;
    // 7bit, 8bit, binary and unknown names all end here, so their bytes are taken as they are.
    default:
      return Encoding::kIdentity;
  }
}

}  // namespace

// For "A: x\r\n y\r\n\r\nhi" this gives one field "A" with raw " x\r\n y" and a body offset of 12.
// On false, `fields` may already hold the lines split so far and `body` is not set.
bool SplitPlainHeader(std::string_view bytes, std::vector<PlainField>& fields, size_t& body) {
  size_t at = 0;
  for (;;) {
    // Once `at` reaches the end, zero bytes are searched and nothing is found, so a block without
    // its blank line is refused.
    const void* found = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    if (!found) return false;
    const auto eol = static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
    std::string_view line = bytes.substr(at, eol - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::memchr(line.data(), '\r', line.size()) || std::memchr(line.data(), '\0', line.size()))
      return false;
    if (line.empty()) {
      if (fields.empty()) return false;
      body = eol + 1;
      return true;
    }
    // A line holding only blanks is not empty, so it continues the field before it instead of
    // ending the header.
    if (host::ascii::IsBlank(line[0])) {
      if (fields.empty()) return false;
      PlainField& last = fields.back();
      // The view is widened in place, keeping the inner line ends, which works because both lines
      // lie in the same buffer.
      last.raw =
          bytes.substr(last.raw.data() - bytes.data(), line.data() + line.size() - last.raw.data());
    } else {
      size_t colon = 0;
      while (colon < line.size() && host::ascii::IsFieldNameChar(line[colon])) ++colon;
      if (colon == 0 || colon >= line.size() || line[colon] != ':') return false;
      fields.push_back(PlainField{line.substr(0, colon), line.substr(colon + 1)});
    }
    at = eol + 1;
  }
}

// `out` points into `fields`, so the vector must not grow while the pointer is in use.
bool OnlyPlainField(const std::vector<PlainField>& fields, std::string_view name,
                    const PlainField*& out) {
  out = nullptr;
  for (const PlainField& f : fields) {
    if (!host::ascii::EqualNoCase(f.name, name)) continue;
    if (out) return false;
    out = &f;
  }
  return true;
}

void AddPlainHeaders(Message& m, const std::vector<PlainField>& fields) {
  m.headers.reserve(fields.size());
  for (const PlainField& f : fields)
    // A plain field's name is printable ASCII.
    m.headers.push_back(Header{std::string(f.name), UnfoldHeader(f.raw), ""});
}

bool ReadSinglePart(Message& m, size_t input, const ScanLimits& limits) {
  const std::string_view bytes = std::string_view(m.raw).substr(0, input);
  // A leading "From " is an mbox envelope line rather than a field, and a part limit of zero
  // leaves no room for even one part.
  if (limits.max_parts == 0 || m.raw.starts_with("From ")) return false;
  std::vector<PlainField> fields;
  size_t body = 0;
  if (!SplitPlainHeader(bytes, fields, body)) return false;
  const PlainField* type_field = nullptr;
  const PlainField* disposition_field = nullptr;
  const PlainField* encoding_field = nullptr;
  if (!OnlyPlainField(fields, "Content-Type", type_field) ||
      !OnlyPlainField(fields, "Content-Disposition", disposition_field) ||
      !OnlyPlainField(fields, "Content-Transfer-Encoding", encoding_field))
    return false;
  // The library reads 8-bit bytes in these fields in a charset of its own choosing, and a
  // folded value in the light of its line ends: those are left to it.
  for (const PlainField* f : {type_field, disposition_field, encoding_field})
    if (f && (!IsAscii(f->raw) || (f != type_field && f->raw.find('\n') != std::string_view::npos)))
      return false;
  const std::string raw_ct = type_field ? UnfoldHeader(type_field->raw) : std::string();
  const std::string raw_cd =
      disposition_field ? UnfoldHeader(disposition_field->raw) : std::string();
  // The plain form of the type is read here; any other goes to the library's parser.
  PlainType plain;
  const bool is_plain = type_field && ReadPlainType(raw_ct, plain);
  // The loop above lets a folded Content-Type through, since the plain reading may still accept it
  // once unfolded; when it does not, the fold matters again.
  if (type_field && !is_plain && type_field->raw.find('\n') != std::string_view::npos) return false;
  GObjectPtr<GMimeContentType> ct(type_field && !is_plain
                                      ? g_mime_content_type_parse(ParserOptions(), raw_ct.c_str())
                                      : nullptr);
  if (is_plain && (host::ascii::EqualNoCase(plain.type, "multipart") ||
                   host::ascii::EqualNoCase(plain.type, "message")))
    return false;
  if (ct && (g_mime_content_type_is_type(ct.get(), "multipart", "*") ||
             g_mime_content_type_is_type(ct.get(), "message", "*")))
    return false;
  GObjectPtr<GMimeContentDisposition> cd(
      disposition_field ? g_mime_content_disposition_parse(ParserOptions(), raw_cd.c_str())
                        : nullptr);

  // Nothing from here on may return false, since `m` is now being changed.
  m.header_end = body;
  AddPlainHeaders(m, fields);
  Part& p = m.parts.emplace_back();
  if (is_plain) {
    p.content_type = ToLowerAscii(plain.type) + "/" + ToLowerAscii(plain.subtype);
    if (plain.has_charset) p.charset = ToLowerAscii(TrimAscii(plain.charset));
  } else {
    const char* type = ct ? g_mime_content_type_get_media_type(ct.get()) : nullptr;
    const char* subtype = ct ? g_mime_content_type_get_media_subtype(ct.get()) : nullptr;
    // Without a Content-Type field `ct` is null and the result is "text/plain", the MIME default.
    p.content_type =
        ToLowerAscii(type ? type : "text") + "/" + ToLowerAscii(subtype ? subtype : "plain");
    const char* charset = ct ? g_mime_content_type_get_parameter(ct.get(), "charset") : nullptr;
    if (charset) p.charset = ToLowerAscii(TrimAscii(charset));
  }
  p.attachment = cd && g_mime_content_disposition_is_attachment(cd.get());
  // Encoded words in either value send both to FileNameParameter, with Content-Type tried only if
  // the disposition yields an empty name.
  if (raw_cd.find("=?") != std::string::npos || raw_ct.find("=?") != std::string::npos) {
    p.filename = FileNameParameter(raw_cd, true, {});
    if (p.filename.empty()) p.filename = FileNameParameter(raw_ct, false, {});
  } else {
    const char* name =
        cd ? g_mime_content_disposition_get_parameter(cd.get(), "filename") : nullptr;
    // A filename that is present but empty still wins here, so the Content-Type name is not tried.
    if (name) {
      p.filename = MakeValidUtf8(name);
    } else if (is_plain) {
      // ReadPlainType admits only printable ASCII, so this value needs no UTF-8 repair.
      if (plain.has_name) p.filename = std::string(plain.name);
    } else if (const char* type_name =
                   ct ? g_mime_content_type_get_parameter(ct.get(), "name") : nullptr) {
      p.filename = MakeValidUtf8(type_name);
    }
  }
  if (encoding_field) p.encoding = EncodingOf(UnfoldHeader(encoding_field->raw).c_str());
  p.body_offset = body;
  // Measured to the cut, not to the end of `m.raw`: with an input of 800 and a body at 200 the
  // size is 600. The body offset never exceeds the input, so this cannot wrap.
  p.body_size = bytes.size() - body;
  return true;
}

}  // namespace engine::mime
