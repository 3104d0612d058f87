#include "services/url_reputation/url_split.h"

#include <array>

namespace url_reputation {

namespace {

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsSchemeChar(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
}
bool IsSlash(char c) {
  return c == '/' || c == '\\';
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  // Control characters and blanks around a URL are never part of it (a browser strips them).
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

// The scheme at the start of `text`, or empty: a letter, then letters, digits, '+', '-', '.',
// then a colon.
std::string_view SchemeOf(std::string_view text) {
  if (text.empty() || !IsAlpha(text[0])) return {};
  size_t i = 1;
  while (i < text.size() && IsSchemeChar(text[i])) ++i;
  if (i >= text.size() || text[i] != ':') return {};
  return text.substr(0, i);
}

}  // namespace

bool IsWebScheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kWeb = {"http", "https", "ftp",
                                                           "ftps", "ws",    "wss"};
  for (std::string_view web : kWeb)
    if (EqualsNoCase(scheme, web)) return true;
  return false;
}

std::optional<UrlParts> SplitUrl(std::string_view url) {
  if (url.size() > kMaxUrlBytes) url = url.substr(0, kMaxUrlBytes);
  url = Trim(url);
  if (url.empty()) return std::nullopt;

  UrlParts parts;
  std::string_view rest = url;
  parts.scheme = SchemeOf(rest);
  if (!parts.scheme.empty()) {
    rest.remove_prefix(parts.scheme.size() + 1);
    parts.web_scheme = IsWebScheme(parts.scheme);
    if (!parts.web_scheme) {
      // An opaque scheme: what follows is no host, whatever it looks like ("mailto:a@b").
      const size_t hash = rest.find('#');
      parts.path = rest.substr(0, hash);
      if (hash != std::string_view::npos) parts.fragment = rest.substr(hash);
      return parts;
    }
    // Browsers take any run of slashes and backslashes after a web scheme, even none.
    while (!rest.empty() && IsSlash(rest.front())) rest.remove_prefix(1);
  } else {
    if (rest.size() >= 2 && IsSlash(rest[0]) && IsSlash(rest[1])) rest.remove_prefix(2);
    parts.web_scheme = true;  // "www.example.com/offer" is read as a web address
  }

  parts.has_authority = true;
  size_t end = 0;
  while (end < rest.size() && !IsSlash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);

  // The host follows the last '@': "http://bank.example@evil.example/" goes to evil.example.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.has_userinfo = true;
    parts.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty()) {
      if (authority.front() != ':') return std::nullopt;
      parts.port = authority.substr(1);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    parts.host = authority.substr(0, colon);
    parts.port = authority.substr(colon + 1);
  } else {
    parts.host = authority;
  }
  for (char c : parts.port)
    if (!IsDigit(c)) return std::nullopt;
  if (parts.host.empty()) return std::nullopt;

  size_t query = rest.find_first_of("?#");
  parts.path = rest.substr(0, query);
  if (query != std::string_view::npos && rest[query] == '?') {
    const size_t hash = rest.find('#', query);
    parts.query = rest.substr(query, hash == std::string_view::npos ? hash : hash - query);
    query = hash;
  }
  if (query != std::string_view::npos) parts.fragment = rest.substr(query);
  return parts;
}

}  // namespace url_reputation
