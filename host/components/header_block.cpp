#include "host/components/header_block.h"

#include "host/components/ascii.h"

namespace host {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct Line {
  std::string_view text;  // without its line end
  size_t next = 0;        // where the next line starts
};

Line LineAt(std::string_view message, size_t pos) {
  const size_t lf = message.find('\n', pos);
  if (lf == std::string_view::npos) return {message.substr(pos), message.size()};
  std::string_view text = message.substr(pos, lf - pos);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return {text, lf + 1};
}

// The field name of an entry, or empty when it is no field. Only the line ends inside the
// entry (each followed by a blank) may stand between the name and its colon.
std::string_view FieldName(std::string_view entry) {
  size_t n = 0;
  while (n < entry.size() && ascii::IsFieldNameChar(entry[n])) ++n;
  if (n == 0) return {};
  size_t colon = n;
  while (colon < entry.size() &&
         (ascii::IsBlank(entry[colon]) || entry[colon] == '\r' || entry[colon] == '\n'))
    ++colon;
  if (colon == entry.size() || entry[colon] != ':') return {};
  return entry.substr(0, n);
}

bool MayLead(std::string_view first_line) {
  if (first_line.substr(0, 5) == "From ") return true;
  for (char c : first_line)
    if (!ascii::IsBlank(c)) return false;
  return true;
}

}  // namespace

HeaderLayout ParseHeaderBlock(std::string_view message) {
  HeaderLayout block;
  size_t pos = 0;
  while (pos < message.size()) {
    const size_t begin = pos;
    const size_t skip = begin == 0 && message.substr(0, 3) == kByteOrderMark ? 3 : 0;
    Line line = LineAt(message, begin);
    if (line.text.size() == skip) break;  // the separator
    const std::string_view first_line = line.text.substr(skip);
    pos = line.next;
    while (pos < message.size() && ascii::IsBlank(message[pos])) pos = LineAt(message, pos).next;
    const std::string_view entry = message.substr(begin + skip, pos - begin - skip);
    const std::string_view name = FieldName(entry);
    if (name.empty() && (begin != 0 || !MayLead(first_line))) {
      pos = begin;
      break;
    }
    block.entries.push_back({begin, pos, name});
  }
  block.end = pos;
  return block;
}

std::string RemoveLineEnds(std::string_view text) {
  // The text between line ends goes over in runs: a field has few of them, most often one.
  std::string out;
  out.reserve(text.size());
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      out.append(text.data() + run, i - run);
      run = i + 1;
    }
  }
  out.append(text.data() + run, text.size() - run);
  return out;
}

std::string FieldValue(std::string_view field_text) {
  const size_t colon = field_text.find(':');
  if (colon == std::string_view::npos) return {};
  std::string value = RemoveLineEnds(field_text.substr(colon + 1));
  size_t start = 0;
  while (start < value.size() && ascii::IsBlank(value[start])) ++start;
  value.erase(0, start);
  return value;
}

}  // namespace host
