// CUrlParser on arbitrary text. Each input byte is one character, so that the seeds are
// readable URLs; a byte 0xFF takes the two bytes after it as one UTF-16 unit (low byte
// first), so that every character the parser can meet is reachable. The parser reads an
// exact-size copy, so a read past the end is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "plugin/mailtext/url_parser.h"

using antispam_impl::CUrlParser;

namespace {

constexpr uint8_t kWideEscape = 0xFF;

std::vector<char16_t> ToUnits(const uint8_t* data, size_t size) {
  std::vector<char16_t> units;
  units.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == kWideEscape && i + 2 < size) {
      units.push_back(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
      i += 2;
    } else {
      units.push_back(data[i]);
    }
  }
  return units;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One parser for every input, as the URL check reuses one for a batch.
  static CUrlParser parser;
  const std::vector<char16_t> units = ToUnits(data, size);
  const auto url = std::make_unique<char16_t[]>(units.size());
  std::copy(units.begin(), units.end(), url.get());

  const bool ok = parser.Parse(url.get(), units.size());
  const auto& text = parser.text();
  const CUrlParser::Range ranges[] = {parser.scheme(), parser.user(),    parser.password(),
                                      parser.host(),   parser.port(),    parser.path(),
                                      parser.query(),  parser.fragment()};
  Check(parser.options() == CUrlParser::kParseOptions);
  if (!ok) {
    Check(text.empty());
    for (const CUrlParser::Range& range : ranges) Check(range == CUrlParser::Range{});
    Check(parser.scheme_kind() == CUrlParser::SchemeKind::kOther);
    Check(parser.port_number() == 0);
    return 0;
  }
  // Every piece stands for characters of the input, and decoding only shortens a host.
  Check(!text.empty() && text.size() <= units.size());
  for (const CUrlParser::Range& range : ranges) {
    Check(range.begin <= range.end && range.end <= text.size());
    const auto piece = parser.RangeText(range);
    Check(piece.has_value() == !range.empty());
    if (piece) Check(piece->data() == text.data() + range.begin);
  }
  if (parser.scheme().empty()) Check(parser.scheme_kind() == CUrlParser::SchemeKind::kOther);
  if (parser.port().empty()) Check(parser.port_number() == 0);
  return 0;
}
