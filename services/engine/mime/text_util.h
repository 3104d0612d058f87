// Small ASCII helpers for protocol text (header names, charset labels, URL schemes), which
// must not depend on the process locale.
#pragma once

#include <string>
#include <string_view>

#include "host/components/ascii.h"

namespace engine::mime {

inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = host::ascii::Lower(c);
  return out;
}

inline std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

inline bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && host::ascii::EqualNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace engine::mime
