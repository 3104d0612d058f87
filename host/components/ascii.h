// ASCII-only character tests and case folding for protocol text (header names, charset names,
// encodings), which must not depend on the process locale.
#pragma once

#include <string_view>

namespace host::ascii {

constexpr char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Linear white space inside a header line.
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A character of a header field name: printable ASCII but the colon.
constexpr bool IsFieldNameChar(char c) {
  return c >= 33 && c <= 126 && c != ':';
}

constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace host::ascii
