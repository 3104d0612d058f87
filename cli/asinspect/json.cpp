#include "json.h"

#include <cstdio>

#include "host/base/unicode.h"

namespace asinspect {
namespace {

// JSON escapes only the quote, the backslash and controls; UTF-8 passes through, since its
// multi-byte sequences never contain those bytes.
std::string Quoted(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

// Invalid UTF-8 and lone surrogates turn into U+FFFD on the way through the other form.
std::string JsonString(std::string_view s) {
  return JsonString(host::Utf8ToUtf16(s));
}
std::string JsonString(std::u16string_view s) {
  return Quoted(host::Utf16ToUtf8(s));
}

std::string JsonOptional(const std::optional<std::string>& s) {
  return s ? JsonString(*s) : "null";
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + JsonString(items[i]);
  return out + "]";
}

JsonObject& JsonObject::Add(std::string_view key, std::string json_value) {
  if (text_.size() > 1) text_ += ',';
  text_ += JsonString(key);
  text_ += ':';
  text_ += json_value;
  return *this;
}

}  // namespace asinspect
