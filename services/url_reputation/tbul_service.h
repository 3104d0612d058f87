// The URL-reputation service (interface 0xDCE7729B) over the compiled URL base. A checker
// reads the base that was current when it was made, so a message is judged on one set of
// lists even while the lists are recompiled, and a lookup never waits for anything.
//
// Checker parameters: mode 2 looks a URL up in every list at every level (the exact URL, its
// path prefixes, its host and the host's parent domains); no other mode exists. The timeout
// is accepted from 1 ms up: every step of a lookup is capped (url_split.h, url_base.h), so a
// lookup takes microseconds and always answers within any budget a caller can give.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "sdk/yra/tbul.h"
#include "services/url_reputation/url_base.h"

namespace host {
class ServiceLocator;
}

namespace url_reputation {

constexpr uint8_t kCheckerModeEveryList = 2;

// The base that new checkers and sessions read; replaced whole when the lists are recompiled.
// Safe from any thread.
class UrlBaseSource {
 public:
  explicit UrlBaseSource(std::shared_ptr<const UrlBase> base) : base_(std::move(base)) {}
  std::shared_ptr<const UrlBase> Current() const;
  void Replace(std::shared_ptr<const UrlBase> base);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const UrlBase> base_;
};

// What the lists answer for one URL: detected for a dangerous listing, the category of the
// listing that covers the URL, (0, 0) for a URL no list covers or that has no host to judge.
yra::TbulLookupResult Judge(const UrlBase& base, std::string_view url);

class TbulService final : public yra::ITbulService {
 public:
  // Registers itself in `locator` for as long as it lives.
  TbulService(host::ServiceLocator& locator, std::shared_ptr<const UrlBaseSource> source);
  ~TbulService();
  TbulService(const TbulService&) = delete;
  TbulService& operator=(const TbulService&) = delete;

  // The service is owned by its registration; references are counted so that a leak shows.
  uint32_t AddRef() override;
  uint32_t Release() override;
  yra::result_t CreateChecker(const yra::TbulCheckerParams& params,
                              yra::ITbulChecker** checker) override;

  uint32_t References() const { return references_.load(); }

 private:
  host::ServiceLocator& locator_;
  std::shared_ptr<const UrlBaseSource> source_;
  std::atomic<uint32_t> references_{0};
};

}  // namespace url_reputation
