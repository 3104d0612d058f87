// The embedded anti-phishing service as a host application starts it: the brand lists compiled,
// the mail-session factory registered in the host's component service locator beside the proxy
// factory the plug-in hands content through, reading the URL lists of the URL-reputation
// service so that both judge a URL alike.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "services/anti_phishing/mail_session.h"
#include "services/url_reputation/registration.h"

namespace host {
class Host;
class ProxyFactory;
}  // namespace host

namespace anti_phishing {

class AntiPhishing {
 public:
  // Compiles the brand lists (throws url_reputation::CompileError naming every problem) and
  // registers the session factory; registers the host's proxy factory too unless one is
  // registered already.
  AntiPhishing(host::Host& host, const url_reputation::UrlReputation& urls,
               BrandSet::Options options);
  ~AntiPhishing();

  // Compiles the brand lists again and swaps them in whole; on a problem the lists in use stay
  // and the problems are answered.
  std::vector<std::string> Recompile();

  void SetEvidenceProvider(EvidenceProvider provider) {
    factory_.SetEvidenceProvider(std::move(provider));
  }
  MailSessionFactory& Factory() { return factory_; }

 private:
  BrandSet::Options options_;
  std::shared_ptr<url_reputation::UrlBaseSource> urls_;
  std::shared_ptr<BrandSetSource> brands_;
  std::unique_ptr<host::ProxyFactory> proxies_;  // null when the host had one
  MailSessionFactory factory_;
};

// The registration a command-line host calls after RegisterUrlReputation: our brand lists from
// `bases_dir`, the user's from `data_dir` (may be empty).
std::unique_ptr<AntiPhishing> RegisterAntiPhishing(host::Host& host,
                                                   const url_reputation::UrlReputation& urls,
                                                   const std::filesystem::path& bases_dir,
                                                   const std::filesystem::path& data_dir);

}  // namespace anti_phishing
