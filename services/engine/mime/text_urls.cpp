#include "services/engine/mime/text_urls.h"

#include <algorithm>
#include <cstdint>

#include "services/engine/mime/text_util.h"

namespace engine::mime {
namespace {

constexpr std::string_view kSchemes[] = {"https://", "http://", "ftps://", "ftp://"};

// The code point of the well-formed UTF-8 sequence at `s[i]` and its length; U+FFFD and 1 for
// anything else.
char32_t CodePointAt(std::string_view s, size_t i, size_t& length) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  length = 1;
  if (lead < 0x80) return lead;
  size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  char32_t cp = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  length = n;
  return cp;
}

bool EndsUrl(char32_t cp) {
  if (cp <= 0x20 || cp == 0x7F) return true;
  switch (cp) {
    case '<':
    case '>':
    case '"':
    case '`':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0xFEFF:
    case 0xFFFD:
    case 0xFF61:
      return true;
    default:
      break;
  }
  return (cp >= 0x80 && cp < 0xA0) || (cp >= 0x2000 && cp <= 0x200B) ||
         (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF01 && cp <= 0xFF0F) ||
         (cp >= 0xFF1A && cp <= 0xFF1F);
}

bool IsHostStart(std::string_view text, size_t i) {
  if (i >= text.size()) return false;
  const char c = text[i];
  return IsAsciiAlnum(c) || c == '[' || static_cast<unsigned char>(c) >= 0x80;
}

// Length of the scheme prefix ("http://") of a URL starting at `begin`, or 0.
size_t SchemeAt(std::string_view text, size_t begin) {
  const std::string_view rest = text.substr(begin);
  const char before = begin > 0 ? text[begin - 1] : ' ';
  for (std::string_view scheme : kSchemes)
    if (StartsWithNoCase(rest, scheme) && !IsAsciiAlnum(before) &&
        IsHostStart(text, begin + scheme.size()))
      return scheme.size();
  return 0;
}

bool IsSchemeAt(std::string_view text, size_t begin) {
  return SchemeAt(text, begin) > 0;
}

// Length of the URL prefix at `begin` ("http://", "www."), or 0 when none starts there.
size_t PrefixAt(std::string_view text, size_t begin) {
  if (const size_t scheme = SchemeAt(text, begin)) return scheme;
  const std::string_view rest = text.substr(begin);
  const char before = begin > 0 ? text[begin - 1] : ' ';
  if (StartsWithNoCase(rest, "www.") && !IsAsciiAlnum(before) &&
      std::string_view(".@/-_").find(before) == std::string_view::npos &&
      IsHostStart(text, begin + 4))
    return 4;
  return 0;
}

// The first position at or after `from` where a URL with a scheme starts, or npos.
size_t FindSchemeStart(std::string_view text, size_t from) {
  constexpr size_t kLongestScheme = 5;  // "https"
  for (size_t colon = text.find("://", from); colon != std::string_view::npos;
       colon = text.find("://", colon + 1)) {
    const size_t first = colon - std::min(colon - std::min(colon, from), kLongestScheme);
    for (size_t begin = first; begin < colon; ++begin)
      if (IsSchemeAt(text, begin)) return begin;
  }
  return std::string_view::npos;
}

// The first position at or after `from` where a "www." URL starts, or npos.
size_t FindWwwStart(std::string_view text, size_t from) {
  for (size_t dot = text.find('.', from); dot != std::string_view::npos;
       dot = text.find('.', dot + 1)) {
    if (dot < from + 3) continue;
    const size_t begin = dot - 3;
    // Most dots end sentences or sit in host names: "www" before it is rare.
    if ((text[begin] | 0x20) != 'w' || (text[begin + 1] | 0x20) != 'w' ||
        (text[begin + 2] | 0x20) != 'w')
      continue;
    if (PrefixAt(text, begin) == 4) return begin;
  }
  return std::string_view::npos;
}

// Drops the trailing characters a reader does not take as part of the URL.
size_t TrimEnd(std::string_view url) {
  size_t end = url.size();
  for (;;) {
    if (end == 0) return 0;
    const char last = url[end - 1];
    if (std::string_view(".,;:!?").find(last) != std::string_view::npos) {
      --end;
      continue;
    }
    const char open = last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : 0;
    if (open || last == '\'') {
      size_t opens = 0, closes = 0;
      for (size_t i = 0; i < end; ++i) {
        if (last == '\'') {
          closes += url[i] == '\'';
        } else {
          opens += url[i] == open;
          closes += url[i] == last;
        }
      }
      const bool unbalanced = last == '\'' ? closes % 2 == 1 : closes > opens;
      if (unbalanced) {
        --end;
        continue;
      }
    }
    return end;
  }
}

}  // namespace

std::vector<TextUrl> FindTextUrls(std::string_view text, size_t max_count) {
  std::vector<TextUrl> out;
  // Candidates are found from "://" and "." (both found at memchr speed), not by testing
  // every letter: text is mostly not URLs.
  size_t scheme = FindSchemeStart(text, 0);
  size_t www = FindWwwStart(text, 0);
  while (out.size() < max_count) {
    const size_t begin = scheme < www ? scheme : www;
    if (begin == std::string_view::npos) break;
    const size_t prefix = PrefixAt(text, begin);
    size_t end = begin + prefix;
    while (end < text.size()) {
      size_t length;
      if (EndsUrl(CodePointAt(text, end, length))) break;
      end += length;
    }
    const size_t size = TrimEnd(text.substr(begin, end - begin));
    if (size > prefix) out.push_back(TextUrl{begin, size});
    if (scheme < end) scheme = FindSchemeStart(text, end);
    if (www < end) www = FindWwwStart(text, end);
  }
  return out;
}

std::string UrlHost(std::string_view url) {
  std::string_view rest = url;
  const size_t slashes = url.find("://");
  size_t scheme_end = 0;
  while (scheme_end < url.size() && (IsAsciiAlnum(url[scheme_end]) || url[scheme_end] == '+' ||
                                     url[scheme_end] == '-' || url[scheme_end] == '.'))
    ++scheme_end;
  if (slashes != std::string_view::npos && slashes == scheme_end && scheme_end > 0) {
    rest = url.substr(slashes + 3);
  } else if (!StartsWithNoCase(url, "www.")) {
    return {};
  }
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    rest = rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  return ToLowerAscii(rest);
}

}  // namespace engine::mime
