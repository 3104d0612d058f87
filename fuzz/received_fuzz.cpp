// The Received-header parser on arbitrary message bytes: the whole scan through a stream, and
// one field and one dotted quad on their own in the exact-size input buffer, so that a read
// past the end is caught.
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
}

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
    // What is found is a bracketed literal of the header block, never empty.
    if (result.address.empty() || result.address.size() > 15 ||
        bytes.find("[" + result.address + "]") == std::string_view::npos)
      std::abort();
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
