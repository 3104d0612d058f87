// Helpers shared by the URL parser and Punycode tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/unicode.h"
#include "plugin/mailtext/url_parser.h"

namespace url_test {

// The parser reads its own heap copy of exactly the URL's size, so that AddressSanitizer sees
// a read one past the end.
inline bool ParseExact(antispam_impl::CUrlParser& parser, std::u16string_view url) {
  const auto copy = std::make_unique<char16_t[]>(url.size());
  std::copy(url.begin(), url.end(), copy.get());
  return parser.Parse(copy.get(), url.size());
}

inline std::optional<std::u16string> Piece(const antispam_impl::CUrlParser& parser,
                                           antispam_impl::CUrlParser::Range range) {
  const auto text = parser.RangeText(range);
  if (!text) return std::nullopt;
  return std::u16string(*text);
}

inline std::optional<std::u16string> Expected(const char16_t* text) {
  if (!text) return std::nullopt;
  return std::u16string(text);
}

inline std::u16string Text(const antispam_impl::CUrlParser& parser) {
  return {parser.text().begin(), parser.text().end()};
}

inline std::string Utf8(std::u16string_view text) {
  return host::Utf16ToUtf8(text);
}

}  // namespace url_test
