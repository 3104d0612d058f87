/*
 * Starts the anti-phishing service by compiling the brand lists against the current URL lists
 * before anything is registered, so a list that fails to compile throws with the locator
 * unchanged. The compiled set sits in a source shared with the session factory, which is how a
 * later recompile reaches new sessions without registering again. On destruction the factory goes
 * first, then the proxy factory if one was made here.
 */
#include "services/anti_phishing/registration.h"

#include "host/runtime/host.h"
#include "host/yra/proxy_factory.h"
#include "host/yra/service_locator.h"
#include "sdk/tessel/result_codes.h"

namespace anti_phishing {

namespace {

std::shared_ptr<const BrandSet> CompiledOrThrow(const BrandSet::Options& options,
                                                const url_reputation::UrlBaseSource& urls) {
  std::shared_ptr<const url_reputation::UrlBase> base = urls.Current();
  if (!base) throw url_reputation::CompileError({"the URL lists are not compiled"});
  BrandSet::CompileResult result = BrandSet::Compile(options, *base);
  if (!result.set) throw url_reputation::CompileError(std::move(result.problems));
  return result.set;
}

// A successful lookup yields a counted reference, so it is released at once and only the answer is
// kept.
bool HasService(host::ServiceLocator& locator, yra::iid_t iid) {
  void* object = nullptr;
  if (ts::Failed(locator.GetInterface(iid, 0, &object)) || !object) return false;
  static_cast<yra::IObject*>(object)->Release();
  return true;
}

std::unique_ptr<host::ProxyFactory> ProxiesUnlessRegistered(host::Host& host) {
  if (HasService(host.Locator(), yra::IID_PROXY_FACTORY)) return nullptr;
  return std::make_unique<host::ProxyFactory>(host.Locator());
}

}  // namespace

// Members are initialised in the order they are declared: brands_ reads options_ and urls_, so
// both must stay declared before it.
AntiPhishing::AntiPhishing(host::Host& host, const url_reputation::UrlReputation& urls,
                           BrandSet::Options options)
    : options_(std::move(options)),
      urls_(urls.Source()),
      brands_(std::make_shared<BrandSetSource>(CompiledOrThrow(options_, *urls_))),
      proxies_(ProxiesUnlessRegistered(host)),
      factory_(host.Locator(), urls_, brands_) {}

AntiPhishing::~AntiPhishing() = default;

std::vector<std::string> AntiPhishing::Recompile() {
  std::shared_ptr<const url_reputation::UrlBase> base = urls_->Current();
  BrandSet::CompileResult result = BrandSet::Compile(options_, *base);
  if (!result.set) return std::move(result.problems);
  // Sessions already open hold their own pointer to the old set and go on judging by it.
  brands_->Replace(std::move(result.set));
  return {};
}

std::unique_ptr<AntiPhishing> RegisterAntiPhishing(host::Host& host,
                                                   const url_reputation::UrlReputation& urls,
                                                   const std::filesystem::path& bases_dir,
                                                   const std::filesystem::path& data_dir) {
  return std::make_unique<AntiPhishing>(host, urls, BrandSet::Options{bases_dir, data_dir});
}

}  // namespace anti_phishing
