/*
 * Collects the parts of one mail message, judges them once and reports the verdict. The factory
 * checks the request and gives each session its own hold on the current URL base and brand set, so
 * replacing either later does not disturb a session under way. The session's Add and Set calls
 * store or count what they are given, within limits. The first request for a verdict, results or
 * details runs the judgement, and from then on further input is refused and the same judgement is
 * returned.
 */
#include "services/anti_phishing/mail_session.h"

#include <cstring>

#include "host/yra/service_locator.h"
#include "sdk/tessel/result_codes.h"

namespace anti_phishing {

namespace {

// Appends up to `room` bytes of the stream to `out`; the stream's failure code when it fails.
yra::result_t ReadInto(yra::IIO& io, size_t room, std::string& out) {
  uint64_t size = 0;
  if (const yra::result_t err = io.GetSize(&size); ts::Failed(err)) return err;
  // The smaller value is taken in 64 bits before narrowing. With 10 bytes of room and a stream of
  // 25, the first 10 are read and the call still succeeds.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, room));
  const size_t start = out.size();
  out.resize(start + wanted);
  size_t done = 0;
  while (done < wanted) {
    uint32_t read = 0;
    // Pieces of at most 1 MiB keep the request within the 32-bit count that ReadAt takes.
    const uint32_t ask = static_cast<uint32_t>(std::min<size_t>(wanted - done, 1u << 20));
    const yra::result_t err = io.ReadAt(done, out.data() + start + done, ask, &read);
    if (ts::Failed(err)) {
      // A failed read takes back everything it appended, so no partial text is judged.
      out.resize(start);
      return err;
    }
    if (read == 0) break;  // the stream ended before its size said
    done += read;
  }
  // Cuts off the zero bytes that resize put in for data that never came.
  out.resize(start + done);
  return ts::kOk;
}

// Looks at no more than `cap` bytes, so a longer text is cut by bytes, not refused.
std::string Capped(const char* text, size_t cap) {
  return std::string(text, strnlen(text, cap));
}

}  // namespace

// ---- sources ----------------------------------------------------------------------------------

std::shared_ptr<const BrandSet> BrandSetSource::Current() const {
  // The caller gets its own reference, which keeps the set alive after a Replace.
  std::lock_guard lock(mutex_);
  return set_;
}

void BrandSetSource::Replace(std::shared_ptr<const BrandSet> set) {
  std::lock_guard lock(mutex_);
  // After the swap the parameter holds the old set. It is let go only after the lock is released,
  // so destroying a large set does not hold up readers.
  set_.swap(set);
}

// ---- the session ------------------------------------------------------------------------------

MailSession::MailSession(std::shared_ptr<const url_reputation::UrlBase> urls,
                         std::shared_ptr<const BrandSet> brands, EvidenceProvider provider,
                         uint32_t verdict_level, const yra::MailSessionInfo& info,
                         const yra::MailSessionParams& params)
    : urls_(std::move(urls)),
      brands_(std::move(brands)),
      provider_(std::move(provider)),
      verdict_level_(verdict_level),
      info_(info),
      params_(params) {}

uint32_t MailSession::AddRef() {
  return ++references_;
}

uint32_t MailSession::Release() {
  // The count is kept in a local because the member is gone once the session deletes itself.
  const uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

// Every call that adds input asks this first, since a late addition could not change a verdict
// already given.
yra::result_t MailSession::Accepting() const {
  return judged_ ? ts::errInvalidState : ts::kOk;
}

yra::result_t MailSession::AddText(const char* encoding, yra::IIO* text) {
  if (!encoding || !text) return ts::errParameterInvalid;
  if (const yra::result_t err = Accepting(); ts::Failed(err)) return err;
  // Being below the limit here leaves room for the separator, so the subtraction below cannot
  // wrap. One byte short of the limit, the separator takes the last byte and nothing more is read.
  if (text_.size() >= kMaxSessionTextBytes) return ts::errOutOfRange;
  // Brand names and lures are ASCII words, found the same way in any ASCII-compatible
  // character set; the text is kept as its bytes.
  if (!text_.empty()) text_.push_back('\n');
  return ReadInto(*text, kMaxSessionTextBytes - text_.size(), text_);
}

yra::result_t MailSession::AddImage(yra::IIO* image) {
  if (!image) return ts::errParameterInvalid;
  if (const yra::result_t err = Accepting(); ts::Failed(err)) return err;
  if (images_ >= kMaxSessionImages) return ts::errOutOfRange;
  uint64_t size = 0;
  // The size itself is not used; asking for it keeps an image whose stream fails from being
  // counted. The image's bytes are not read here.
  if (const yra::result_t err = image->GetSize(&size); ts::Failed(err)) return err;
  ++images_;
  return ts::kOk;
}

// Neither the name nor the content is looked at here; the attachment is only counted against the
// limit.
yra::result_t MailSession::AddAttachment(const char* file_name, yra::IIO* content) {
  if (!file_name || !content) return ts::errParameterInvalid;
  if (const yra::result_t err = Accepting(); ts::Failed(err)) return err;
  if (attachments_ >= kMaxSessionAttachments) return ts::errOutOfRange;
  ++attachments_;
  return ts::kOk;
}

yra::result_t MailSession::AddUrl(const char* url) {
  if (!url) return ts::errParameterInvalid;
  if (const yra::result_t err = Accepting(); ts::Failed(err)) return err;
  if (added_urls_.size() >= kMaxSessionUrls) return ts::errOutOfRange;
  // Order and duplicates are kept, because the judgement lists added URLs first and findings refer
  // to URLs by index.
  added_urls_.push_back(Capped(url, url_reputation::kMaxUrlBytes));
  return ts::kOk;
}

yra::result_t MailSession::SetObjectOrigin(const char* origin) {
  if (!origin) return ts::errParameterInvalid;
  if (const yra::result_t err = Accepting(); ts::Failed(err)) return err;
  // A second call replaces the earlier origin, as it does for the subject and the evidence.
  origin_ = Capped(origin, kMaxOriginBytes);
  return ts::kOk;
}

yra::result_t MailSession::SetObjectSubject(const char* subject) {
  if (!subject) return ts::errParameterInvalid;
  if (const yra::result_t err = Accepting(); ts::Failed(err)) return err;
  subject_ = Capped(subject, kMaxSubjectBytes);
  return ts::kOk;
}

yra::result_t MailSession::SetEvidence(MessageEvidence evidence) {
  if (const yra::result_t err = Accepting(); ts::Failed(err)) return err;
  evidence_ = std::move(evidence);
  return ts::kOk;
}

void MailSession::JudgeOnce() {
  if (judged_) return;
  // Set before the provider runs, so that a call back into this session neither starts a second
  // judgement nor changes the input being judged.
  judged_ = true;
  // Evidence set by the caller wins; the provider is asked only when there is none.
  if (!evidence_ && provider_) {
    const SessionMaterial material{info_.first_mailer_address,
                                   info_.object_pid,
                                   added_urls_,
                                   text_,
                                   origin_,
                                   subject_,
                                   images_};
    evidence_ = provider_(material);
  }
  // The case only refers to the session's members, which closed input keeps unchanged during the
  // judgement. Evidence stays null when neither the caller nor a provider gave any.
  const MessageCase message{added_urls_, evidence_ ? &*evidence_ : nullptr, text_, subject_,
                            origin_};
  JudgeOptions options;
  options.verdict_level = verdict_level_;
  options.heuristics = params_.mode == yra::kMailSessionDeterministicHeuristic;
  judgement_ = JudgeMessage(message, *urls_, *brands_, options);
}

// Asking for details also closes the session to input. The reference is good for as long as the
// session lives.
const Judgement& MailSession::Details() {
  JudgeOnce();
  return judgement_;
}

yra::result_t MailSession::GetVerdict(yra::MailVerdict* verdict) {
  if (!verdict) return ts::errParameterInvalid;
  JudgeOnce();
  verdict->detected = judgement_.phishing ? 1 : 0;
  verdict->detect_type = judgement_.phishing ? judgement_.detect_type : 0;
  return ts::kOk;
}

yra::result_t MailSession::GetSessionInfo(yra::MailSessionResults* results) {
  if (!results) return ts::errParameterInvalid;
  JudgeOnce();
  // Counts all URLs looked at, even when no per-URL results are wanted or none is reported.
  results->urls_examined = static_cast<uint32_t>(judgement_.urls.size());
  results->urls.clear();
  if (!params_.keep_results) return ts::kOk;
  for (size_t i = 0; i < judgement_.urls.size(); ++i) {
    const JudgedUrl& url = judgement_.urls[i];
    if (!url.listed_phishing && !url.heuristic) continue;
    yra::MailUrlResult result;
    result.url = url.text.c_str();  // the judgement stays as it is until the session goes
    // A URL that is both listed and heuristically suspect is reported as deterministic.
    result.kind = url.listed_phishing ? yra::kMailDetectDeterministic : yra::kMailDetectHeuristic;
    // Our own details: a bit for each kind of clue found on the URL, and the strongest.
    for (const Finding& finding : judgement_.findings) {
      // Clues of the whole message carry kNoUrl, which matches no index, so they do not show up
      // under any URL.
      if (finding.url != i) continue;
      // A strong lookalike domain (clue 3) and a medium brand in the host (clue 4) set bits 8 and
      // 16, together 24, and the strongest is 4.
      result.details[0] |= 1u << static_cast<unsigned>(finding.clue);
      result.details[1] = std::max(result.details[1], static_cast<uint32_t>(finding.strength));
    }
    results->urls.push_back(result);
  }
  return ts::kOk;
}

// ---- the factory ------------------------------------------------------------------------------

MailSessionFactory::MailSessionFactory(host::ServiceLocator& locator,
                                       std::shared_ptr<const url_reputation::UrlBaseSource> urls,
                                       std::shared_ptr<const BrandSetSource> brands)
    : locator_(locator), urls_(std::move(urls)), brands_(std::move(brands)) {
  // The locator is handed a plain pointer, so it must outlive the factory, whose destructor takes
  // the registration back.
  locator_.Register(yra::IID_MAIL_SESSION_FACTORY, this);
}

MailSessionFactory::~MailSessionFactory() {
  locator_.Unregister(yra::IID_MAIL_SESSION_FACTORY);
}

uint32_t MailSessionFactory::AddRef() {
  return ++references_;
}

uint32_t MailSessionFactory::Release() {
  return --references_;  // owned by its registration; references are only counted
}

yra::result_t MailSessionFactory::CreateSession(uint32_t verdict_level,
                                                const yra::MailSessionInfo& info,
                                                const yra::MailSessionParams& params,
                                                yra::IMailSession** session) {
  // Past this check the caller's pointer is cleared first, so every later failure leaves it null.
  if (!session) return ts::errParameterInvalid;
  *session = nullptr;
  if (verdict_level < yra::kMailVerdictLevelSensitive ||
      verdict_level > yra::kMailVerdictLevelCautious)
    return ts::errParameterInvalid;
  if ((params.mode != yra::kMailSessionDeterministic &&
       params.mode != yra::kMailSessionDeterministicHeuristic) ||
      params.object_kind != 1)
    return ts::errParameterInvalid;
  std::shared_ptr<const url_reputation::UrlBase> urls = urls_->Current();
  std::shared_ptr<const BrandSet> brands = brands_->Current();
  // No session is made until both sources have something to judge with.
  if (!urls || !brands) return ts::errNotInitialized;
  EvidenceProvider provider;
  {
    std::lock_guard lock(provider_mutex_);
    // Copied under the lock and used outside it, so a slow provider does not block
    // SetEvidenceProvider.
    provider = provider_;
  }
  *session = new MailSession(std::move(urls), std::move(brands), std::move(provider), verdict_level,
                             info, params);
  return ts::kOk;
}

// Takes effect for sessions created afterwards; existing ones keep the copy they were given.
void MailSessionFactory::SetEvidenceProvider(EvidenceProvider provider) {
  std::lock_guard lock(provider_mutex_);
  provider_ = std::move(provider);
}

}  // namespace anti_phishing
