// asinspect url: each line is a URL; prints what CUrlParser makes of it.
#include <istream>
#include <ostream>
#include <string>

#include "cli/asinspect/command.h"
#include "cli/asinspect/json.h"
#include "host/base/unicode.h"
#include "plugin/mailtext/url_parser.h"

namespace asinspect {
namespace {

using antispam_impl::CUrlParser;

// Runs each input line through a single CUrlParser, reused for the whole input, and prints the
// parts it found as JSON. A line that does not parse still gets an object, so output lines stay in
// step with input lines. RangeJson writes null for a part that has no text to give, which keeps it
// apart from an empty string.
std::string RangeJson(const CUrlParser& parser, CUrlParser::Range range) {
  const auto text = parser.RangeText(range);
  return text ? JsonString(*text) : "null";
}

int RunUrl(std::istream& in, std::ostream& out) {
  CUrlParser parser;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // input written on Windows
    const std::u16string url = host::Utf8ToUtf16(line);
    JsonObject json;
    if (!parser.Parse(url.data(), url.size())) {
      out << json.Add("ok", "false").str() << '\n';
      continue;
    }
    const auto& text = parser.text();
    // Add takes finished JSON, so the numbers go in bare through to_string while the texts need
    // JsonString or RangeJson to quote them.
    json.Add("ok", "true")
        .Add("text", JsonString(std::u16string_view(text.data(), text.size())))
        .Add("scheme_kind", std::to_string(static_cast<int32_t>(parser.scheme_kind())))
        .Add("port_number", std::to_string(parser.port_number()))
        .Add("scheme", RangeJson(parser, parser.scheme()))
        .Add("user", RangeJson(parser, parser.user()))
        .Add("password", RangeJson(parser, parser.password()))
        .Add("host", RangeJson(parser, parser.host()))
        .Add("port", RangeJson(parser, parser.port()))
        .Add("path", RangeJson(parser, parser.path()))
        .Add("query", RangeJson(parser, parser.query()))
        .Add("fragment", RangeJson(parser, parser.fragment()));
    out << json.str() << '\n';
  }
  return 0;
}

}  // namespace
}  // namespace asinspect

static asinspect::RegisterCommand reg("url", &asinspect::RunUrl);
