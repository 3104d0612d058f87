#include "services/engine/mime/header_text.h"

#include <gmime/gmime.h>

#include "services/engine/mime/charset.h"
#include "services/engine/mime/gmime_support.h"
#include "services/engine/mime/text_util.h"
#include "services/engine/mime/transfer_decoding.h"

namespace engine::mime {
namespace {

// Decoded header values longer than this are cut; no reader shows more of one field.
constexpr size_t kMaxDecodedHeaderBytes = 64u << 10;

bool IsTokenChar(char c) {
  // RFC 2047 "token": printable ASCII but blanks and especials.
  return c > ' ' && c < 127 &&
         std::string_view("()<>@,;:\"/[]?.=").find(c) == std::string_view::npos;
}

bool IsBase64Text(std::string_view s) {
  for (const char c : s)
    if (!IsAsciiAlnum(c) && c != '+' && c != '/' && c != '=') return false;
  return true;
}

// The encoded word that starts at `at` ("=?"), as its charset, encoding letter and text, with
// its length; false when none starts there.
bool EncodedWordAt(std::string_view s, size_t at, std::string_view& charset, char& encoding,
                   std::string_view& text, size_t& length) {
  size_t i = at + 2;
  const size_t charset_begin = i;
  // The charset token takes an RFC 2231 "*language" with it; the word keeps it as written.
  while (i < s.size() && IsTokenChar(s[i])) ++i;
  charset = s.substr(charset_begin, i - charset_begin);
  if (charset.empty() || i + 2 >= s.size() || s[i] != '?' || s[i + 2] != '?') return false;
  encoding = host::ascii::Lower(s[i + 1]);
  const size_t text_begin = i + 3;
  // The text holds no "?" (Q forbids it, B has none), so the word ends at the next one; this
  // keeps a value full of broken words linear to scan.
  const size_t end = s.find('?', text_begin);
  if (end == std::string_view::npos || end + 1 >= s.size() || s[end + 1] != '=') return false;
  text = s.substr(text_begin, end - text_begin);
  if (text.find_first_of(" \t") != std::string_view::npos) return false;
  length = end + 2 - at;
  return true;
}

void AppendQ(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    if (IsAsciiAlnum(c)) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '=';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
}

// The text cut to the decoded-value limit at a character boundary.
std::string Capped(std::string text) {
  if (text.size() <= kMaxDecodedHeaderBytes) return text;
  size_t end = kMaxDecodedHeaderBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// The mailboxes of a list the library has parsed (groups flattened); null gives none.
std::vector<Address> MailboxesOf(InternetAddressList* list) {
  std::vector<Address> out;
  if (!list) return out;
  // Groups hold lists of their own (RFC 5322 allows no nesting, a lenient parser may); walk
  // them in order without recursion.
  struct Position {
    InternetAddressList* list;
    int next;
  };
  std::vector<Position> stack{{list, 0}};
  while (!stack.empty() && out.size() < kMaxAddressesPerField) {
    Position& top = stack.back();
    if (top.next >= internet_address_list_length(top.list)) {
      stack.pop_back();
      continue;
    }
    InternetAddress* a = internet_address_list_get_address(top.list, top.next++);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      if (stack.size() < kMaxAddressesPerField)
        stack.push_back({internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), 0});
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    const char* name = internet_address_get_name(a);
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    out.push_back(Address{MakeValidUtf8(name ? name : ""), MakeValidUtf8(addr ? addr : "")});
  }
  return out;
}

// A dot-atom of the characters `part` allows: no dot first, last or twice.
template <class Allowed>
bool IsPlainDotAtom(std::string_view s, Allowed part) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.' ? s[i + 1] == '.' : !part(s[i])) return false;
  }
  return true;
}

bool IsPlainAddrSpec(std::string_view s) {
  const size_t at = s.find('@');
  if (at == std::string_view::npos) return false;
  const auto local = [](char c) {
    return IsAsciiAlnum(c) || c == '_' || c == '-' || c == '+' || c == '=';
  };
  const auto domain = [](char c) { return IsAsciiAlnum(c) || c == '-'; };
  return IsPlainDotAtom(s.substr(0, at), local) && IsPlainDotAtom(s.substr(at + 1), domain);
}

// Words of letters, digits, '-' and '_', one blank apart.
bool IsPlainDisplayName(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ' ' ? s[i + 1] == ' ' : !(IsAsciiAlnum(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

// A quoted display name of plain words ("Doe, John"): its text between the quotes.
bool IsPlainQuotedName(std::string_view s) {
  if (s.size() < 3 || s.front() != '"' || s.back() != '"') return false;
  const std::string_view text = s.substr(1, s.size() - 2);
  if (text.front() == ' ' || text.back() == ' ') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' '
            ? text[i + 1] == ' '
            : !(IsAsciiAlnum(c) || std::string_view(".,'-_&/").find(c) != std::string_view::npos))
      return false;
  }
  return true;
}

// Most address fields are a list of plain mailboxes ("a@b.example", "Some Name
// <a@b.example>", "\"Name, Some\" <a@b.example>"), which read the same without the library's
// parser; false for anything else (comments, groups, encoded words, routes, odd blanks).
bool ParsePlainAddresses(std::string_view value, std::vector<Address>& out) {
  std::vector<Address> found;
  for (size_t begin = 0; begin <= value.size();) {
    // Items end at a comma outside quotes.
    size_t end = begin;
    bool quoted = false;
    while (end < value.size() && (quoted || value[end] != ',')) {
      if (value[end] == '"') quoted = !quoted;
      ++end;
    }
    if (quoted) return false;
    const std::string_view item = TrimAscii(value.substr(begin, end - begin));
    begin = end + 1;
    if (item.empty()) return false;
    if (item.back() != '>') {
      if (!IsPlainAddrSpec(item)) return false;
      found.push_back(Address{{}, std::string(item)});
      continue;
    }
    const size_t open = item.find('<');
    if (open == std::string_view::npos) return false;
    const std::string_view addr = item.substr(open + 1, item.size() - open - 2);
    if (!IsPlainAddrSpec(addr)) return false;
    std::string_view name;
    if (open > 0) {
      if (open < 2 || item[open - 1] != ' ') return false;
      name = item.substr(0, open - 1);
      if (IsPlainQuotedName(name)) {
        name = name.substr(1, name.size() - 2);
      } else if (!IsPlainDisplayName(name)) {
        return false;
      }
    }
    found.push_back(Address{std::string(name), std::string(addr)});
  }
  if (found.size() > kMaxAddressesPerField) found.resize(kMaxAddressesPerField);
  out = std::move(found);
  return true;
}

}  // namespace

std::string UnfoldHeader(std::string_view raw) {
  raw = TrimAscii(raw);
  if (raw.find('\n') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    const size_t eol = raw.find('\n');
    std::string_view line = raw.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(line);
    if (eol == std::string_view::npos) break;
    raw.remove_prefix(eol + 1);
  }
  return out;
}

std::string RewriteBase64Words(std::string_view value) {
  std::string out;
  size_t copied = 0;
  for (size_t at = value.find("=?"); at != std::string_view::npos; at = value.find("=?", at)) {
    std::string_view charset, text;
    char encoding;
    size_t length;
    if (!EncodedWordAt(value, at, charset, encoding, text, length) || encoding != 'b' ||
        !IsBase64Text(text)) {
      at += 2;
      continue;
    }
    out.append(value.substr(copied, at - copied));
    out.append("=?").append(charset).append("?Q?");
    std::string bytes;
    DecodeBase64(text, text.size(), bytes);
    AppendQ(out, bytes);
    out.append("?=");
    at += length;
    copied = at;
  }
  if (copied == 0) return std::string(value);
  out.append(value.substr(copied));
  return out;
}

std::string PrepareHeaderValue(std::string_view unfolded, std::string_view fallback_charset) {
  std::string value(unfolded.substr(0, kMaxDecodedHeaderBytes));
  if (!IsUtf8(value)) {
    // Raw 8-bit text: mail readers take the charset of the message's text, then a guess.
    std::string charset(fallback_charset);
    if (charset.empty() || charset == "utf-8") charset = GuessCharset(value);
    value = ToUtf8(value, charset, kMaxDecodedHeaderBytes).text;
  }
  if (value.find("=?") != std::string::npos) value = RewriteBase64Words(value);
  return value;
}

std::string DecodeHeaderText(std::string_view unfolded, std::string_view fallback_charset) {
  if (IsAscii(unfolded) && unfolded.find("=?") == std::string_view::npos)
    return Capped(std::string(unfolded));
  const std::string value = PrepareHeaderValue(unfolded, fallback_charset);
  GCharPtr decoded(g_mime_utils_header_decode_text(ParserOptions(), value.c_str()));
  return Capped(MakeValidUtf8(decoded ? decoded.get() : value.c_str()));
}

std::vector<Address> ParseAddresses(std::string_view unfolded, std::string_view fallback_charset) {
  std::vector<Address> plain;
  if (unfolded.size() <= kMaxDecodedHeaderBytes && IsAscii(unfolded) &&
      ParsePlainAddresses(unfolded, plain))
    return plain;
  const std::string value = PrepareHeaderValue(unfolded, fallback_charset);
  GObjectPtr<InternetAddressList> list(internet_address_list_parse(ParserOptions(), value.c_str()));
  return MailboxesOf(list.get());
}

std::string FileNameParameter(std::string_view unfolded, bool disposition,
                              std::string_view fallback_charset) {
  const std::string value = PrepareHeaderValue(unfolded, fallback_charset);
  const char* name = nullptr;
  GObjectPtr<GMimeContentDisposition> cd;
  GObjectPtr<GMimeContentType> ct;
  if (disposition) {
    cd.reset(g_mime_content_disposition_parse(ParserOptions(), value.c_str()));
    if (cd) name = g_mime_content_disposition_get_parameter(cd.get(), "filename");
  } else {
    ct.reset(g_mime_content_type_parse(ParserOptions(), value.c_str()));
    if (ct) name = g_mime_content_type_get_parameter(ct.get(), "name");
  }
  return name ? Capped(MakeValidUtf8(name)) : std::string();
}

}  // namespace engine::mime
