// asinspect punycode: each line is a host label without its "xn--"; prints its decoding.
#include <istream>
#include <ostream>
#include <string>

#include "cli/asinspect/command.h"
#include "cli/asinspect/json.h"
#include "host/base/unicode.h"
#include "plugin/mailtext/punycode.h"

namespace asinspect {
namespace {

namespace punycode = antispam_impl::punycode;

int RunPunycode(std::istream& in, std::ostream& out) {
  // Each code point takes at most two UTF-16 units.
  std::u16string decoded(2 * punycode::kWorkAreaSize, u'\0');
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // input written on Windows
    size_t written = 0;
    JsonObject json;
    if (punycode::DecodeLabel(host::Utf8ToUtf16(line), decoded, written)) {
      json.Add("ok", "true").Add("text", JsonString(std::u16string_view(decoded.data(), written)));
    } else {
      json.Add("ok", "false");
    }
    out << json.str() << '\n';
  }
  return 0;
}

}  // namespace
}  // namespace asinspect

static asinspect::RegisterCommand reg("punycode", &asinspect::RunPunycode);
