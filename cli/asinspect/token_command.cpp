// asinspect token: each line is one address token of a training text; prints the address as
// training puts it on a list (normalised, trimmed, upper-cased).
#include <iostream>
#include <string>

#include "command.h"
#include "json.h"
#include "plugin/mailtext/addresses.h"

namespace {

int RunToken(std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.ends_with('\r')) line.pop_back();
    const std::string address = antispam_impl::NormaliseAddressToken(line);
    out << asinspect::JsonObject().Add("address", asinspect::JsonString(address)).str() << '\n';
  }
  return 0;
}

const asinspect::RegisterCommand reg("token", &RunToken);

}  // namespace
