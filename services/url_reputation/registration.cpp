/*
 * Starts the service on a freshly compiled base and swaps in new bases later. Construction throws
 * if the compile fails, while Recompile reports the problems and leaves the shared source
 * untouched.
 */
#include "services/url_reputation/registration.h"

#include "host/runtime/host.h"

namespace url_reputation {

namespace {

std::shared_ptr<const UrlBase> CompiledOrThrow(const CompileOptions& options) {
  CompileResult result = CompileUrlBase(options);
  if (!result.base) throw CompileError(std::move(result.problems));
  return result.base;
}

}  // namespace

// The base class copies the first problem before the vector is moved into problems_; bases are
// initialised ahead of members.
CompileError::CompileError(std::vector<std::string> problems)
    : std::runtime_error(problems.empty() ? std::string("the URL lists cannot be compiled")
                                          : problems.front()),
      problems_(std::move(problems)) {}

// Members are initialised in declaration order: the compile reads options_, and service_ registers
// only once source_ holds a base.
UrlReputation::UrlReputation(host::Host& host, CompileOptions options)
    : options_(std::move(options)),
      source_(std::make_shared<UrlBaseSource>(CompiledOrThrow(options_))),
      service_(host.Locator(), source_) {}

std::vector<std::string> UrlReputation::Recompile() {
  CompileResult result = CompileUrlBase(options_);
  if (!result.base) return std::move(result.problems);
  // Replaces the base inside the source that service_ shares, so the next checker created sees it
  // without registering again.
  source_->Replace(std::move(result.base));
  return {};
}

std::unique_ptr<UrlReputation> RegisterUrlReputation(host::Host& host,
                                                     const std::filesystem::path& bases_dir,
                                                     const std::filesystem::path& data_dir) {
  CompileOptions options;
  options.bases_dir = bases_dir;
  options.data_dir = data_dir;
  return std::make_unique<UrlReputation>(host, std::move(options));
}

}  // namespace url_reputation
