// A small URL finder for the scripted engine service: the web, FTP and mail addresses written in
// a text, as an engine would report them, so that the pipeline gets a message's own URLs.
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "host/base/unicode.h"
#include "tests/support/scripted_engine_service.h"

namespace test_support {
namespace {

constexpr std::array<std::string_view, 6> kStarts = {"http://", "https://", "ftp://",
                                                     "ftps://", "mailto:",  "www."};

bool StartsWithAt(std::string_view text, size_t pos, std::string_view start) {
  if (text.size() - pos < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != start[i]) return false;
  return true;
}

bool EndsUrl(unsigned char c) {
  return c <= ' ' || c == 0x7F ||
         std::string_view("<>\"'()[]{}\\^`|").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::vector<std::u16string> UrlsInText(std::string_view text) {
  std::vector<std::u16string> urls;
  size_t pos = 0;
  while (pos < text.size()) {
    const bool word_start = pos == 0 || !std::isalnum(static_cast<unsigned char>(text[pos - 1]));
    size_t matched = 0;
    for (std::string_view start : kStarts)
      if (word_start && StartsWithAt(text, pos, start)) matched = start.size();
    if (!matched) {
      ++pos;
      continue;
    }
    size_t end = pos + matched;
    while (end < text.size() && !EndsUrl(static_cast<unsigned char>(text[end]))) ++end;
    size_t last = end;
    while (last > pos + matched &&
           std::string_view(".,;:!?").find(text[last - 1]) != std::string_view::npos)
      --last;
    if (last > pos + matched) urls.push_back(host::Utf8ToUtf16(text.substr(pos, last - pos)));
    pos = end;
  }
  return urls;
}

}  // namespace test_support
