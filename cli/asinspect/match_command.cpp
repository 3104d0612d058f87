// asinspect match: each line is a list pattern, a tab and a text (UTF-8); prints whether the
// text matches the pattern as a recipient matches an own-address rule. A line without a tab
// is a pattern matched against the empty text.
#include <iostream>
#include <string>

#include "command.h"
#include "host/runtime/host.h"
#include "json.h"
#include "plugin/frame/root.h"
#include "plugin/records/bw_list_rule.h"

namespace {

int RunMatch(std::istream& in, std::ostream& out) {
  host::Host host;
  as::SetRoot(host.Root());
  std::string line;
  while (std::getline(in, line)) {
    if (line.ends_with('\r')) line.pop_back();
    const size_t tab = line.find('\t');
    const std::string pattern = line.substr(0, tab);
    const std::string text = tab == std::string::npos ? "" : line.substr(tab + 1);
    const cAsBwListRule own(pattern.c_str());
    const cAsBwListRule address(text.c_str());
    out << asinspect::JsonObject().Add("match", address.Matches(own) ? "true" : "false").str()
        << '\n';
  }
  as::SetRoot(nullptr);
  return 0;
}

const asinspect::RegisterCommand reg("match", &RunMatch);

}  // namespace
