/*
 * Hands out checkers that judge URLs against a compiled base. CreateChecker takes the current base
 * from UrlBaseSource and gives it to a new Checker, whose CheckUrl passes it to Judge. Replace
 * therefore affects later checkers only.
 */
#include "services/url_reputation/tbul_service.h"

#include <cstring>

#include "host/yra/service_locator.h"
#include "sdk/tessel/result_codes.h"

namespace url_reputation {

std::shared_ptr<const UrlBase> UrlBaseSource::Current() const {
  std::lock_guard lock(mutex_);
  return base_;
}

void UrlBaseSource::Replace(std::shared_ptr<const UrlBase> base) {
  std::lock_guard lock(mutex_);
  // After the swap the parameter holds the old base, and it is destroyed after the lock guard.
  base_.swap(base);
  // The old base goes when its last reader lets it go, outside the lock.
}

yra::TbulLookupResult Judge(const UrlBase& base, std::string_view url) {
  // False skips the registered domain, which Find does not use.
  const std::optional<UrlFacts> facts = base.Examine(url, false);
  if (!facts) return {};
  const std::optional<Listing> listing = base.Find(*facts);
  if (!listing) return {};
  return {static_cast<uint8_t>(listing->dangerous ? 1 : 0), listing->category};
}

namespace {

class Checker final : public yra::ITbulChecker {
 public:
  explicit Checker(std::shared_ptr<const UrlBase> base) : base_(std::move(base)) {}

  // A checker starts with one reference, the creator's, and deletes itself when the count reaches
  // zero. The private destructor keeps other code from deleting it directly.
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

  yra::result_t CheckUrl(const char* url, yra::TbulLookupResult* result) override {
    if (!url || !result) return ts::errParameterInvalid;
    // The caller's text may be anything: only what SplitUrl reads of it is looked at.
    *result = Judge(*base_, std::string_view(url, strnlen(url, kMaxUrlBytes)));
    return ts::kOk;
  }

 private:
  ~Checker() = default;
  const std::shared_ptr<const UrlBase> base_;
  std::atomic<uint32_t> references_{1};
};

}  // namespace

TbulService::TbulService(host::ServiceLocator& locator, std::shared_ptr<const UrlBaseSource> source)
    : locator_(locator), source_(std::move(source)) {
  // Registers last, when the members a call would use are ready.
  locator_.Register(yra::IID_TBUL, this);
}

TbulService::~TbulService() {
  locator_.Unregister(yra::IID_TBUL);
}

uint32_t TbulService::AddRef() {
  return ++references_;
}

// Reaching zero deletes nothing here, unlike in Checker.
uint32_t TbulService::Release() {
  return --references_;
}

yra::result_t TbulService::CreateChecker(const yra::TbulCheckerParams& params,
                                         yra::ITbulChecker** checker) {
  if (!checker) return ts::errParameterInvalid;
  *checker = nullptr;
  if (params.mode != kCheckerModeEveryList || params.timeout_ms == 0)
    return ts::errParameterInvalid;
  std::shared_ptr<const UrlBase> base = source_->Current();
  // The output was cleared above, so a refused call leaves the caller a null pointer.
  if (!base) return ts::errNotInitialized;
  *checker = new Checker(std::move(base));
  return ts::kOk;
}

}  // namespace url_reputation
