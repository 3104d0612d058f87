// The anti-phishing service's mail sessions: one session judges one message. The plug-in opens
// it with what it knows of the message's origin, hands over the URLs, the first text part,
// the images and the sender, asks for the verdict, and reads back the URLs the session found
// to be phishing, so that it can report them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/yra/io.h"

namespace yra {

constexpr iid_t IID_MAIL_SESSION_FACTORY = 0x998D7C49;

// How readily a session declares a message phishing, given when it is made: 1 most readily,
// 3 only on strong evidence (what the settings ask for by default).
constexpr uint32_t kMailVerdictLevelSensitive = 1;
constexpr uint32_t kMailVerdictLevelBalanced = 2;
constexpr uint32_t kMailVerdictLevelCautious = 3;

// How a finding was made, in a verdict and in a URL result.
constexpr uint8_t kMailDetectDeterministic = 1;  // a listed URL or a known phishing pattern
constexpr uint8_t kMailDetectHeuristic = 2;      // judged by heuristic analysis
constexpr uint8_t kMailDetectCloud = 3;          // judged by the service's online reputation

// What the plug-in knows of the message when it opens the session.
struct MailSessionInfo {
  // The dotted-quad IPv4 address of the first mail server on the Internet that handled the
  // message, from its Received fields; empty when the message names none.
  std::string first_mailer_address;
  uint32_t address_kind = 1;  // 1: an IPv4 dotted quad (also when the address is empty)
  uint32_t object_pid = 0;    // the process id of the message, for the service's own records
};

// What the session may do.
constexpr uint32_t kMailSessionDeterministic = 2;           // lists and known patterns only
constexpr uint32_t kMailSessionDeterministicHeuristic = 3;  // heuristic analysis as well

struct MailSessionParams {
  uint32_t mode = kMailSessionDeterministic;
  uint32_t object_kind = 1;  // 1: the session judges a mail message
  uint8_t keep_results = 1;  // 1: the session keeps a result for every phishing URL it found
};

struct MailVerdict {
  uint8_t detected = 0;     // non-zero: the message is phishing
  uint8_t detect_type = 0;  // kMailDetect*, meaningful only when detected
};

// One URL the session found to be phishing.
struct MailUrlResult {
  // Zero-terminated narrow text, owned by the session and valid until it is released.
  const char* url = nullptr;
  uint32_t details[7] = {};  // the service's own, not read by callers
  // kMailDetect*; readers take any value but heuristic and cloud as deterministic.
  uint8_t kind = kMailDetectDeterministic;
};

struct MailSessionResults {
  uint32_t urls_examined = 0;  // every URL the session looked at, also the harmless ones
  std::vector<MailUrlResult> urls;
};

// [host imp] A session is used by one thread. What is handed over is read during the call:
// the session keeps copies of texts and of the content it needs, never the caller's pointers
// or proxies beyond the call. Handing over fails once the session has judged the message
// (after GetVerdict or GetSessionInfo), with errInvalidState.
class IMailSession : public IObject {
 public:
  // A text part: `encoding` names the text's character set ("utf-8" from this plug-in), the
  // proxy delivers the decoded text.
  virtual result_t AddText(const char* encoding, IIO* text) = 0;
  // An image part: the proxy delivers the decoded image bytes.
  virtual result_t AddImage(IIO* image) = 0;
  // Any other attached part under its file name (may be empty). Not used by this plug-in; the
  // session judges without attachments when none are added.
  virtual result_t AddAttachment(const char* file_name, IIO* content) = 0;
  // A URL of the message, zero-terminated narrow text.
  virtual result_t AddUrl(const char* url) = 0;
  // The sender as the message names it, zero-terminated narrow text (may be empty).
  virtual result_t SetObjectOrigin(const char* origin) = 0;
  // The message's subject, zero-terminated narrow text. Not used by this plug-in; the session
  // judges without a subject when it is never set.
  virtual result_t SetObjectSubject(const char* subject) = 0;
  // Judges the message on what was handed over (the first call judges, later calls answer the
  // same). /*out*/ verdict; left as it was after a failure.
  virtual result_t GetVerdict(MailVerdict* verdict) = 0;
  // The session's results; judges first when that has not happened yet. /*out*/ results:
  // replaced as a whole, the URL results in the order the URLs were added.
  virtual result_t GetSessionInfo(MailSessionResults* results) = 0;

 protected:
  ~IMailSession() = default;
};

// [host imp] The service (interface 0x998D7C49); it may be used from several threads at once.
class IMailSessionFactory : public IObject {
 public:
  // `verdict_level` is one of kMailVerdictLevel*; another value answers errParameterInvalid.
  // The info and parameters are read during the call. /*out*/ session holds one reference on
  // success and stays usable after the reference to the factory is released.
  virtual result_t CreateSession(uint32_t verdict_level, const MailSessionInfo& info,
                                 const MailSessionParams& params, IMailSession** session) = 0;

 protected:
  ~IMailSessionFactory() = default;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(MailUrlResult) == 36 && offsetof(MailUrlResult, kind) == 32);
static_assert(offsetof(MailSessionParams, keep_results) == 8);
static_assert(offsetof(MailVerdict, detect_type) == 1);
#endif

}  // namespace yra
