#include "cli/spamflt/session.h"

namespace spamflt {

// The embedded engine, URL-reputation and anti-phishing services join here as they land.
bool InstallServices(host::Host&, const std::filesystem::path&, std::string&) {
  return true;
}

}  // namespace spamflt
