// A small reader of the first text part of a message, for the scripted engine service: enough
// MIME to hand the pipeline a message's own text. Malformed structure gives what it can.
#include <cctype>
#include <string>
#include <string_view>

#include "host/base/unicode.h"
#include "host/components/charset.h"
#include "host/components/header_block.h"
#include "tests/support/scripted_engine_service.h"

namespace test_support {
namespace {

// Bounds the recursion of Find: a multipart nested at depth 8 is not opened, and as its own type
// is not the wanted one it yields nothing.
constexpr int kMaxDepth = 8;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Part {
  std::string type = "text/plain";  // lower case, no parameters
  std::string boundary;
  std::string charset;
  std::string encoding;
  // A view into the text given to ParsePart, so a Part must not outlive that text.
  std::string_view body;
};

// The value of parameter `name` in a header value ("text/plain; charset=koi8-r").
std::string Parameter(const std::string& value, const std::string& name) {
  // Lowering keeps the length, so an offset found here also fits `value`. The result is cut from
  // `value` itself, because a boundary has to keep its case.
  const std::string lower = Lower(value);
  size_t pos = 0;
  while ((pos = lower.find(name + "=", pos)) != std::string::npos) {
    // The name has to start a word: a search for "charset" passes over "xcharset=a" and goes on to
    // a later match.
    if (pos == 0 || lower[pos - 1] == ';' || lower[pos - 1] == ' ' || lower[pos - 1] == '\t') {
      size_t start = pos + name.size() + 1;
      if (start < value.size() && value[start] == '"') {
        const size_t end = value.find('"', start + 1);
        return value.substr(start + 1,
                            end == std::string::npos ? std::string::npos : end - start - 1);
      }
      const size_t end = value.find_first_of("; \t", start);
      // An unquoted value ends at a semicolon, blank or tab. With none of them, or with no closing
      // quote in the case above, the rest of the header is taken.
      return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    pos += name.size();
  }
  return {};
}

Part ParsePart(std::string_view text) {
  Part part;
  const host::HeaderLayout layout = host::ParseHeaderBlock(text);
  for (const host::HeaderEntry& e : layout.entries) {
    const std::string name = Lower(e.name);
    if (name != "content-type" && name != "content-transfer-encoding") continue;
    const std::string value = host::FieldValue(text.substr(e.begin, e.end - e.begin));
    if (name == "content-type") {
      const size_t semi = value.find(';');
      std::string type = Lower(value.substr(0, semi));
      while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back())))
        type.pop_back();
      while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front())))
        type.erase(0, 1);
      // An empty type leaves the text/plain default in place, as does a part with no Content-Type
      // at all.
      if (!type.empty()) part.type = type;
      part.boundary = Parameter(value, "boundary");
      part.charset = Lower(Parameter(value, "charset"));
    } else {
      part.encoding = Lower(value);
      while (!part.encoding.empty() &&
             std::isspace(static_cast<unsigned char>(part.encoding.back())))
        part.encoding.pop_back();
    }
  }
  // At most one line break is dropped as the separator after the headers; further blank lines
  // belong to the body.
  std::string_view body = text.substr(layout.end);
  if (body.starts_with("\r\n"))
    body.remove_prefix(2);
  else if (body.starts_with("\n"))
    body.remove_prefix(1);
  part.body = body;
  return part;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Collects six bits per character and emits a byte once eight are there. "TQ==": T is 19 and Q is
// 16, so bits is 1232 and count 12; 1232 >> 4 is 77, 'M', and the four bits left over are dropped.
std::string DecodeBase64(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = Base64Value(c);
    // Line breaks and the '=' padding are skipped here, so wrapped text needs no preparation.
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out.push_back(text[i]);
      continue;
    }
    // A '=' at the end of a line joins it to the next. CRLF skips two characters and a lone CR or
    // LF one; the loop's own step passes the last of them.
    if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) {
      i += (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') ? 2 : 1;
      continue;
    }
    // Both digits must be there: "=3D" gives 3 and 13, so 61, which is '='. In "=4" at the end of
    // the text, or "=ZZ", the '=' is kept as it stands and the following characters are copied as
    // ordinary ones.
    const int hi = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
    if (lo < 0) {
      out.push_back('=');
      continue;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string Decoded(const Part& part) {
  // Other encodings, such as 7bit or none, pass the body through unchanged.
  std::string bytes = part.encoding == "base64"             ? DecodeBase64(part.body)
                      : part.encoding == "quoted-printable" ? DecodeQuotedPrintable(part.body)
                                                            : std::string(part.body);
  if (part.charset.empty() || part.charset == "utf-8" || part.charset == "us-ascii") return bytes;
  const auto wide = host::DecodeCharset(part.charset, bytes);
  // A charset that cannot be decoded gives the raw bytes instead of losing the text.
  return wide ? host::Utf16ToUtf8(*wide) : bytes;
}

// The first part of `wanted` type inside `text`, depth first.
bool Find(std::string_view text, const std::string& wanted, int depth, std::string& out) {
  const Part part = ParsePart(text);
  if (part.type.starts_with("multipart/") && !part.boundary.empty() && depth < kMaxDepth) {
    const std::string delimiter = "--" + part.boundary;
    // What stands before the first delimiter is not searched.
    size_t pos = part.body.find(delimiter);
    while (pos != std::string_view::npos) {
      // A part begins on the line after its delimiter, with its own headers, which the recursive
      // call parses.
      size_t start = part.body.find('\n', pos);
      if (start == std::string_view::npos) break;
      ++start;
      const size_t next = part.body.find(delimiter, start);
      std::string_view inner = part.body.substr(
          start, next == std::string_view::npos ? std::string_view::npos : next - start);
      if (Find(inner, wanted, depth + 1, out)) return true;
      // After the last delimiter this is npos and ends the loop; that part ran to the end of the
      // body.
      pos = next;
    }
    return false;
  }
  if (part.type != wanted) return false;
  out = Decoded(part);
  return true;
}

}  // namespace

std::string FirstTextPart(const std::string& message) {
  std::string text;
  // Two full passes, so a text/plain part wins even when a text/html part comes before it. A
  // matching part with an empty body still counts as found.
  if (Find(message, "text/plain", 0, text) || Find(message, "text/html", 0, text)) return text;
  return {};
}

}  // namespace test_support
