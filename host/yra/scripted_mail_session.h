// A scripted anti-phishing service for tests: its sessions answer the verdict and the results
// the test gives, can be told to fail any operation, and record every call with what it was
// handed (the bytes behind a proxy are read during the call, as the real service would). The
// factory registers itself in the service locator for as long as it lives.
//
// Every call is safe from any thread. A session still held when the factory goes away keeps
// working on the script it was made with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/yra/mail_session.h"

namespace host {

class ServiceLocator;

class ScriptedMailSessionFactory final : public yra::IMailSessionFactory {
 public:
  enum class Op {
    kCreateSession,
    kAddText,
    kAddImage,
    kAddAttachment,
    kAddUrl,
    kSetObjectOrigin,
    kSetObjectSubject,
    kGetVerdict,
    kGetSessionInfo,
  };

  struct UrlResult {
    std::string url;
    uint8_t kind = yra::kMailDetectDeterministic;
  };

  // What sessions made from now on answer.
  struct Script {
    yra::MailVerdict verdict;
    std::optional<uint32_t> urls_examined;  // unset: the number of URLs the session was given
    std::vector<UrlResult> url_results;
    std::map<Op, yra::result_t> failures;  // operations that answer a failure code instead
  };

  struct Call {
    Op op;
    std::string text;     // the URL, origin, subject, encoding or file name handed over
    std::string content;  // the bytes read through the proxy handed over
    yra::result_t result;
  };

  struct Session {
    uint32_t verdict_level;
    yra::MailSessionInfo info;
    yra::MailSessionParams params;
    std::vector<Call> calls;  // in order
  };

  explicit ScriptedMailSessionFactory(ServiceLocator& locator);
  ~ScriptedMailSessionFactory();
  ScriptedMailSessionFactory(const ScriptedMailSessionFactory&) = delete;
  ScriptedMailSessionFactory& operator=(const ScriptedMailSessionFactory&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;
  yra::result_t CreateSession(uint32_t verdict_level, const yra::MailSessionInfo& info,
                              const yra::MailSessionParams& params,
                              yra::IMailSession** session) override;

  void SetScript(Script script);

  // Every session asked for, made or refused (a refused one has the failure as its only call).
  std::vector<Session> Sessions() const;
  uint32_t FactoryReferences() const;
  uint32_t SessionReferences() const;  // held on all sessions still alive

  struct State;

 private:
  ServiceLocator& locator_;
  std::shared_ptr<State> state_;
};

}  // namespace host
