#include "services/engine/mime/parser_input.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "services/engine/mime/text_util.h"

namespace engine::mime {
namespace {

// Boundaries told apart at most; with more, every "--" line counts.
constexpr size_t kMaxBoundaries = 64;
// Bytes of a Content-Type field searched for "message".
constexpr size_t kContentTypeWindow = 512;

bool LooksLikeFieldStart(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && host::ascii::IsFieldNameChar(line[i])) ++i;
  if (i == 0) return false;
  while (i < line.size() && host::ascii::IsBlank(line[i])) ++i;
  return i < line.size() && line[i] == ':';
}

bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (StartsWithNoCase(haystack.substr(i), needle)) return true;
  return false;
}

// A Content-Type field starting at `line_begin` that names an embedded message.
bool NamesEmbeddedMessage(std::string_view raw, size_t line_begin) {
  std::string_view field = raw.substr(line_begin, kContentTypeWindow);
  // The field ends before the first line that does not continue it.
  for (size_t eol = field.find('\n'); eol != std::string_view::npos;
       eol = field.find('\n', eol + 1)) {
    if (eol + 1 >= field.size() || !host::ascii::IsBlank(field[eol + 1])) {
      field = field.substr(0, eol);
      break;
    }
  }
  return ContainsNoCase(field, "message");
}

// The boundaries declared anywhere in `raw`; false when one cannot be told exactly (an RFC 2231
// form, an escape, an empty one, too many), so that every "--" line must count.
bool DeclaredBoundaries(std::string_view raw, std::vector<std::string>& out) {
  constexpr std::string_view kName = "boundary";
  for (size_t i = raw.find_first_of("bB"); i != std::string_view::npos;
       i = raw.find_first_of("bB", i + 1)) {
    if (!StartsWithNoCase(raw.substr(i), kName)) continue;
    size_t j = i + kName.size();
    while (j < raw.size() && IsAsciiSpace(raw[j])) ++j;
    if (j < raw.size() && raw[j] == '*') return false;
    if (j >= raw.size() || raw[j] != '=') continue;
    ++j;
    while (j < raw.size() && IsAsciiSpace(raw[j])) ++j;
    std::string value;
    if (j < raw.size() && raw[j] == '"') {
      const size_t close = raw.find_first_of("\"\\\r\n", j + 1);
      if (close != std::string_view::npos && raw[close] == '\\') return false;
      value = raw.substr(j + 1, (close == std::string_view::npos ? raw.size() : close) - j - 1);
    } else {
      const size_t end = raw.find_first_of("; \t\r\n", j);
      value = raw.substr(j, (end == std::string_view::npos ? raw.size() : end) - j);
    }
    if (value.empty()) return false;
    bool known = false;
    for (const std::string& b : out) known = known || b == value;
    if (!known) out.push_back(std::move(value));
    if (out.size() > kMaxBoundaries) return false;
  }
  return true;
}

// The cut position under the limits, counting every "--" line as a part start when
// `boundaries` is null.
size_t Scan(std::string_view raw, const ScanLimits& limits,
            const std::vector<std::string>* boundaries, uint32_t& cuts) {
  size_t part_starts = 0;
  size_t fields = 0;
  for (size_t begin = 0; begin < raw.size();) {
    const size_t eol = raw.find('\n', begin);
    const size_t end = eol == std::string_view::npos ? raw.size() : eol;
    const std::string_view line = raw.substr(begin, end - begin);
    bool delimiter = line.size() >= 2 && line[0] == '-' && line[1] == '-';
    if (delimiter && boundaries) {
      delimiter = false;
      for (const std::string& b : *boundaries)
        delimiter = delimiter || line.substr(2, b.size()) == b;
    }
    if (delimiter) {
      if (++part_starts > limits.max_parts) {
        cuts |= kCutParts;
        return begin;
      }
    } else if (LooksLikeFieldStart(line)) {
      if (++fields > limits.max_header_lines) {
        cuts |= kCutHeaderLines;
        return begin;
      }
      if (StartsWithNoCase(line, "content-type") && NamesEmbeddedMessage(raw, begin) &&
          ++part_starts > limits.max_parts) {
        cuts |= kCutParts;
        return begin;
      }
    }
    begin = end + 1;
  }
  return raw.size();
}

// False when the message is sure to stay below the limits, as most mail is: a line counts
// once at most as a field, and as a part start only when it starts with "--" or is a
// Content-Type field. Lines are found eight bytes at a time.
bool CanReachLimits(std::string_view raw, const ScanLimits& limits) {
  if (raw.empty()) return false;
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const auto starts_part = [](char c) { return c == '-' || c == 'c' || c == 'C'; };
  size_t lines = 1;
  size_t part_lines = starts_part(raw[0]);
  const auto line_at = [&](size_t begin) {
    if (begin >= raw.size()) return false;
    part_lines += starts_part(raw[begin]);
    return ++lines > limits.max_header_lines || part_lines > limits.max_parts;
  };
  if (lines > limits.max_header_lines || part_lines > limits.max_parts) return true;
  size_t i = 0;
  for (; i + 8 <= raw.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, raw.data() + i, 8);
    // The high bit of every byte that is a line feed.
    const uint64_t x = word ^ (kOnes * '\n');
    for (uint64_t feeds = ~(((x & kLow7) + kLow7) | x | kLow7); feeds; feeds &= feeds - 1)
      if (line_at(i + static_cast<size_t>(__builtin_ctzll(feeds)) / 8 + 1)) return true;
  }
  for (; i < raw.size(); ++i)
    if (raw[i] == '\n' && line_at(i + 1)) return true;
  return false;
}

}  // namespace

size_t ParserInputSize(std::string_view raw, const ScanLimits& limits, uint32_t& cuts) {
  if (!CanReachLimits(raw, limits)) return raw.size();
  uint32_t quick_cuts = 0;
  const size_t quick = Scan(raw, limits, nullptr, quick_cuts);
  if (quick == raw.size() || !(quick_cuts & kCutParts)) {
    cuts |= quick_cuts;
    return quick;
  }
  // Too many "--" lines: count only the delimiters of declared boundaries.
  std::vector<std::string> boundaries;
  if (!DeclaredBoundaries(raw, boundaries)) {
    cuts |= quick_cuts;
    return quick;
  }
  return Scan(raw, limits, &boundaries, cuts);
}

}  // namespace engine::mime
