// The small part of JSON that asinspect writes: objects of strings, numbers, booleans, nulls
// and arrays of strings, with UTF-8 text escaped as JSON requires.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace asinspect {

// A JSON string literal of UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view utf8);
std::string JsonString(std::u16string_view utf16);
std::string JsonOptional(const std::optional<std::string>& utf8);  // null when absent
std::string JsonArray(const std::vector<std::string>& utf8_items);

// Builds {"key":value,...} in insertion order; values are already JSON.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string json_value);
  std::string str() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

}  // namespace asinspect
