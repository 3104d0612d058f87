// asinspect addresses: each line is a header text (UTF-8); prints the addresses found in it,
// in order.
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "host/base/unicode.h"
#include "host/runtime/host.h"
#include "json.h"
#include "plugin/frame/root.h"
#include "plugin/mailtext/addresses.h"

namespace {

// Turns each line into UTF-16, has the plug-in's parser collect the addresses and writes them as
// one JSON object, with an empty array when none are found. The host's root is installed before
// the first parse and cleared while the host still exists.
int RunAddresses(std::istream& in, std::ostream& out) {
  host::Host host;
  as::SetRoot(host.Root());
  std::string line;
  while (std::getline(in, line)) {
    if (line.ends_with('\r')) line.pop_back();
    const std::u16string text = host::Utf8ToUtf16(line);
    as::records::StringVector addresses;
    antispam_impl::ParseAddressesToList(host.Root(), text.c_str(), addresses);
    std::vector<std::string> items;
    for (tDWORD i = 0; i < addresses.Count(); ++i)
      items.push_back(host::Utf16ToUtf8(addresses.Text(i)));
    out << asinspect::JsonObject().Add("addresses", asinspect::JsonArray(items)).str() << '\n';
  }
  as::SetRoot(nullptr);
  return 0;
}

// Registers during static initialisation, before main looks the name up.
const asinspect::RegisterCommand reg("addresses", &RunAddresses);

}  // namespace
