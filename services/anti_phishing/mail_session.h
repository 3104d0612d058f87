// The anti-phishing service (interface 0x998D7C49) and its mail sessions. A session copies
// what it is handed (within the caps below), asks the evidence provider for the message's
// links and forms when it judges, and judges once (judgement.h); later calls answer the same.
//
// Verdict levels 1 to 3 and the modes 2 (lists only) and 3 (lists and heuristics) are those of
// sdk/yra/mail_session.h; judgement.h says what each lets count. Images and attachments are
// taken and counted but judged by nothing: a session reads no image text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/yra/mail_session.h"
#include "services/anti_phishing/brands.h"
#include "services/anti_phishing/evidence.h"
#include "services/anti_phishing/judgement.h"
#include "services/url_reputation/tbul_service.h"

namespace host {
class ServiceLocator;
}

namespace anti_phishing {

// What one session takes; beyond these a hand-over answers errOutOfRange and changes nothing,
// so a hostile message costs bounded time and memory.
constexpr size_t kMaxSessionUrls = 1000;
constexpr size_t kMaxSessionImages = 256;
constexpr size_t kMaxSessionAttachments = 256;
// The text parts together are kept up to this many bytes; the rest is not read.
constexpr size_t kMaxSessionTextBytes = kMaxScanBytes;
constexpr size_t kMaxOriginBytes = 2048;
constexpr size_t kMaxSubjectBytes = 2048;

// The brands every new session reads; replaced whole when the brand lists are recompiled.
class BrandSetSource {
 public:
  explicit BrandSetSource(std::shared_ptr<const BrandSet> set) : set_(std::move(set)) {}
  std::shared_ptr<const BrandSet> Current() const;
  void Replace(std::shared_ptr<const BrandSet> set);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const BrandSet> set_;
};

class MailSession final : public yra::IMailSession {
 public:
  MailSession(std::shared_ptr<const url_reputation::UrlBase> urls,
              std::shared_ptr<const BrandSet> brands, EvidenceProvider provider,
              uint32_t verdict_level, const yra::MailSessionInfo& info,
              const yra::MailSessionParams& params);

  uint32_t AddRef() override;
  uint32_t Release() override;
  yra::result_t AddText(const char* encoding, yra::IIO* text) override;
  yra::result_t AddImage(yra::IIO* image) override;
  yra::result_t AddAttachment(const char* file_name, yra::IIO* content) override;
  yra::result_t AddUrl(const char* url) override;
  yra::result_t SetObjectOrigin(const char* origin) override;
  yra::result_t SetObjectSubject(const char* subject) override;
  yra::result_t GetVerdict(yra::MailVerdict* verdict) override;
  yra::result_t GetSessionInfo(yra::MailSessionResults* results) override;

  // The message's links and forms, for a host that has them at hand; they take the place of
  // what the provider would answer. Only before the session judges.
  yra::result_t SetEvidence(MessageEvidence evidence);
  // The judgement behind the verdict (judges first), for diagnostics and tests.
  const Judgement& Details();

 private:
  ~MailSession() = default;
  void JudgeOnce();
  yra::result_t Accepting() const;

  std::atomic<uint32_t> references_{1};
  const std::shared_ptr<const url_reputation::UrlBase> urls_;
  const std::shared_ptr<const BrandSet> brands_;
  const EvidenceProvider provider_;
  const uint32_t verdict_level_;
  const yra::MailSessionInfo info_;
  const yra::MailSessionParams params_;

  std::vector<std::string> added_urls_;
  std::string text_;
  std::string origin_;
  std::string subject_;
  size_t images_ = 0;
  size_t attachments_ = 0;
  std::optional<MessageEvidence> evidence_;
  bool judged_ = false;
  Judgement judgement_;
};

class MailSessionFactory final : public yra::IMailSessionFactory {
 public:
  // Registers itself in `locator` for as long as it lives.
  MailSessionFactory(host::ServiceLocator& locator,
                     std::shared_ptr<const url_reputation::UrlBaseSource> urls,
                     std::shared_ptr<const BrandSetSource> brands);
  ~MailSessionFactory();
  MailSessionFactory(const MailSessionFactory&) = delete;
  MailSessionFactory& operator=(const MailSessionFactory&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;
  // errParameterInvalid for a level other than 1-3, a mode other than 2 or 3, or an object
  // kind other than a mail message.
  yra::result_t CreateSession(uint32_t verdict_level, const yra::MailSessionInfo& info,
                              const yra::MailSessionParams& params,
                              yra::IMailSession** session) override;

  // Sessions made from now on ask `provider` for the evidence of their message.
  void SetEvidenceProvider(EvidenceProvider provider);
  uint32_t References() const { return references_.load(); }

 private:
  host::ServiceLocator& locator_;
  std::shared_ptr<const url_reputation::UrlBaseSource> urls_;
  std::shared_ptr<const BrandSetSource> brands_;
  mutable std::mutex provider_mutex_;
  EvidenceProvider provider_;
  std::atomic<uint32_t> references_{0};
};

}  // namespace anti_phishing
