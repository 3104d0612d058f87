// The embedded URL-reputation and anti-phishing services as a host application registers them:
// the proxy factory the plug-in hands content through, the URL lists and the TBUL service, and
// the anti-phishing service, whose sessions read the HTML links and forms of the message being
// checked through the engine's MIME library. Our lists come from a bases folder, the user's
// from a data folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/anti_phishing/registration.h"
#include "services/embedded/message_proxies.h"
#include "services/url_reputation/registration.h"

namespace host {
class Host;
}

namespace embedded {

class EmbeddedServices {
 public:
  // Compiles every list (throws url_reputation::CompileError naming every problem, and then
  // leaves nothing registered) and registers the services in the host's service locator. The
  // host must register no other proxy factory while these live.
  EmbeddedServices(host::Host& host, const std::filesystem::path& bases_dir,
                   const std::filesystem::path& data_dir);
  ~EmbeddedServices();
  EmbeddedServices(const EmbeddedServices&) = delete;
  EmbeddedServices& operator=(const EmbeddedServices&) = delete;

  // Compiles the URL lists and then the brand lists again, each swapped in whole; the problems
  // of both, none when all went in. Brands are compiled against the URL lists in use, so a
  // problem in the URL lists leaves both as they were.
  std::vector<std::string> Recompile();

  url_reputation::UrlReputation& Urls() { return *urls_; }
  anti_phishing::AntiPhishing& Phishing() { return *phishing_; }
  MessageProxyFactory& Proxies() { return proxies_; }

 private:
  MessageProxyFactory proxies_;
  std::unique_ptr<url_reputation::UrlReputation> urls_;
  std::unique_ptr<anti_phishing::AntiPhishing> phishing_;
};

// For a host application that keeps nothing of its own for the services: makes them and hands
// them to the host, under an object of the root that the host closes (and the services with
// it) before it takes its service locator down. The services, for as long as that object
// lives (to recompile them); null with `error` naming the first problem.
EmbeddedServices* InstallEmbeddedServices(host::Host& host, const std::filesystem::path& bases_dir,
                                          const std::filesystem::path& data_dir,
                                          std::string& error);

// The interface and class of the host object InstallEmbeddedServices makes.
constexpr tIID kKeeperIid = 7411;
constexpr tPID kKeeperPid = 7412;

// The bases folder shipped with the program in `program_dir`: "bases" beside it, then
// "../share/spamflt/bases" of an installation, then the source tree it was built from. A folder
// counts when it holds "urls" and "phishing". Nothing when none does.
std::optional<std::filesystem::path> FindBases(const std::filesystem::path& program_dir);
// The same for the running program (its folder from /proc/self/exe).
std::optional<std::filesystem::path> FindBases();

}  // namespace embedded
