// asinspect received: standard input is one whole message, bytes as given; prints the first
// internet mailer address of its Received fields, or null.
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "command.h"
#include "host/runtime/host.h"
#include "host/yra/io.h"
#include "json.h"
#include "plugin/frame/root.h"
#include "plugin/mailtext/mail_header_parser.h"

namespace {

int RunReceived(std::istream& in, std::ostream& out) {
  host::Host host;
  as::SetRoot(host.Root());
  const std::string message((std::istreambuf_iterator<char>(in)), {});
  auto stream = host::MemoryIO::Create(message);
  anti_phishing_facade::MailerAddress result;
  std::optional<std::string> address;
  if (anti_phishing_facade::MailHeaderParser::GetFirstInternetMailerAddress(stream.get(),
                                                                            host.Root(), result))
    address = result.address;
  for (const host::TraceLine& line : host.Traces()) std::cerr << line.text << '\n';
  out << asinspect::JsonObject().Add("address", asinspect::JsonOptional(address)).str() << '\n';
  as::SetRoot(nullptr);
  return 0;
}

const asinspect::RegisterCommand reg("received", &RunReceived);

}  // namespace
