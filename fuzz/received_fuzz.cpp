// The Received-header parser on arbitrary message bytes: the whole scan through a stream, and
// one field and one dotted quad on their own in the exact-size input buffer, so that a read
// past the end is caught. An address found must be public and stand in the header block.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "host/runtime/host.h"
#include "host/yra/io.h"
#include "plugin/frame/root.h"
#include "plugin/mailtext/mail_header_parser.h"

using anti_phishing_facade::MailerAddress;
using anti_phishing_facade::MailHeaderParser;

namespace {

host::Host* g_host = nullptr;

// The bytes up to the empty line that ends the header block: the first line end that another
// follows at once, or a first line that is empty.
std::string_view HeaderBlock(std::string_view bytes) {
  if (bytes.starts_with("\r\n")) return {};
  const size_t end = bytes.find("\r\n\r\n");
  return end == std::string_view::npos ? bytes : bytes.substr(0, end + 2);
}

// Written out here on its own, not taken from the parser.
bool IsPublic(const std::array<uint32_t, 4>& o) {
  if (o[0] == 10 || o[0] == 127) return false;
  if (o[0] == 172 && o[1] >= 16 && o[1] <= 31) return false;
  return !(o[0] == 192 && o[1] == 168);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_host = new host::Host();
  as::SetRoot(g_host->Root());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto stream = host::MemoryIO::Create(bytes);
  MailerAddress result;
  if (MailHeaderParser::GetFirstInternetMailerAddress(stream.get(), g_host->Root(), result)) {
    // What is found is a bracketed dotted quad of the header block (up to the first empty
    // line), never a private or loopback one.
    if (result.address.empty() || result.address.size() > 15 || result.word != 1) std::abort();
    const std::string_view header = HeaderBlock(bytes);
    if (header.find("[" + result.address + "]") == std::string_view::npos) std::abort();
    const std::array<uint32_t, 4> octets = MailHeaderParser::ParseIpv4(result.address);
    if (!IsPublic(octets)) std::abort();
  }
  g_host->ClearTraces();

  MailerAddress field_result;
  MailHeaderParser::ParseHeaderField(bytes, field_result);
  try {
    MailHeaderParser::ParseIpv4(bytes);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
