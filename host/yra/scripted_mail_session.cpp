/*
 * Plays a mail-checking service whose answers come from a script. CreateSession copies the script
 * of that moment into a new session and opens a record for it; each call on the session works out
 * its result, then appends itself to that record. Script, records and both reference totals live
 * in one shared state behind one mutex, which the sessions hold too and so can outlast the
 * factory. Content has to be handed over before the first successful query for the verdict or the
 * session info, because that closes the session.
 */
#include "host/yra/scripted_mail_session.h"

#include <deque>
#include <mutex>

#include "host/yra/service_locator.h"
#include "sdk/tessel/result_codes.h"

namespace host {

using Op = ScriptedMailSessionFactory::Op;

struct ScriptedMailSessionFactory::State {
  mutable std::mutex mutex;
  Script script;
  // A deque, so that a session's record stays where it is while others are added.
  std::deque<Session> sessions;
  uint32_t factory_refs = 0;
  // The sum over all live sessions: two sessions, one of them referenced twice, give 3.
  uint32_t session_refs = 0;
};

namespace {

// The whole content behind a proxy; empty when it cannot be read.
std::string ReadAll(yra::IIO* io) {
  uint64_t size = 0;
  if (!io || ts::Failed(io->GetSize(&size))) return {};
  std::string bytes;
  char chunk[4096];
  // Advances by what was really read, so short reads are fine: 10000 bytes may come as 4096, 4096
  // and 1808.
  for (uint64_t offset = 0; offset < size;) {
    uint32_t read = 0;
    // A read of nothing must end the loop, or offset would stand still below size for ever. Bytes
    // read before a failure are kept.
    if (ts::Failed(io->ReadAt(offset, chunk, sizeof chunk, &read)) || read == 0) break;
    bytes.append(chunk, read);
    offset += read;
  }
  return bytes;
}

class ScriptedSession final : public yra::IMailSession {
 public:
  ScriptedSession(std::shared_ptr<ScriptedMailSessionFactory::State> state,
                  ScriptedMailSessionFactory::Session& record,
                  ScriptedMailSessionFactory::Script script)
      : state_(std::move(state)), record_(record), script_(std::move(script)) {}

  uint32_t AddRef() override {
    std::lock_guard lock(state_->mutex);
    ++state_->session_refs;
    return ++refs_;
  }
  uint32_t Release() override {
    uint32_t left = 0;
    {
      std::lock_guard lock(state_->mutex);
      --state_->session_refs;
      left = --refs_;
    }
    // Deleted only after the lock is gone: this session may hold the last pointer to the state,
    // and deleting it inside the block would destroy a locked mutex.
    if (left == 0) delete this;
    return left;
  }

  yra::result_t AddText(const char* encoding, yra::IIO* text) override {
    return Hand(Op::kAddText, encoding, text, true);
  }
  yra::result_t AddImage(yra::IIO* image) override {
    return Hand(Op::kAddImage, nullptr, image, true);
  }
  yra::result_t AddAttachment(const char* file_name, yra::IIO* content) override {
    return Hand(Op::kAddAttachment, file_name, content, true);
  }
  yra::result_t AddUrl(const char* url) override {
    const yra::result_t result = Hand(Op::kAddUrl, url, nullptr, false);
    // Refused URLs are not counted: two good ones and a null one give 2.
    if (ts::Succeeded(result)) ++urls_added_;
    return result;
  }
  yra::result_t SetObjectOrigin(const char* origin) override {
    return Hand(Op::kSetObjectOrigin, origin, nullptr, false);
  }
  yra::result_t SetObjectSubject(const char* subject) override {
    return Hand(Op::kSetObjectSubject, subject, nullptr, false);
  }

  yra::result_t GetVerdict(yra::MailVerdict* verdict) override {
    yra::result_t result = Failure(Op::kGetVerdict);
    // A null pointer is reported as such even when the script has a failure for this operation.
    if (!verdict) result = ts::errParameterInvalid;
    if (ts::Succeeded(result)) {
      // Set only on success, so a scripted failure here leaves the session open for more content.
      judged_ = true;
      *verdict = script_.verdict;
    }
    Record(Op::kGetVerdict, {}, {}, result);
    return result;
  }

  yra::result_t GetSessionInfo(yra::MailSessionResults* results) override {
    yra::result_t result = Failure(Op::kGetSessionInfo);
    if (!results) result = ts::errParameterInvalid;
    if (ts::Succeeded(result)) {
      judged_ = true;
      // A scripted 0 is answered as 0, however many URLs were added; only an unset value falls
      // back to the count.
      results->urls_examined = script_.urls_examined.value_or(urls_added_);
      results->urls.clear();
      for (const auto& url : script_.url_results) {
        yra::MailUrlResult entry;
        entry.url = url.url.c_str();  // the script lives as long as the session
        entry.kind = url.kind;
        results->urls.push_back(entry);
      }
    }
    Record(Op::kGetSessionInfo, {}, {}, result);
    return result;
  }

 private:
  ~ScriptedSession() = default;

  yra::result_t Failure(Op op) const {
    auto it = script_.failures.find(op);
    return it == script_.failures.end() ? ts::kOk : it->second;
  }

  // Handing over: recorded with what was handed, refused once the session has judged.
  yra::result_t Hand(Op op, const char* text, yra::IIO* io, bool wants_io) {
    yra::result_t result = Failure(op);
    // A scripted failure comes first, then the closed session, then the missing argument: a null
    // URL after a verdict answers errInvalidState, not errParameterInvalid.
    if (ts::Succeeded(result) && judged_) result = ts::errInvalidState;
    if (ts::Succeeded(result) && ((wants_io && !io) || (!wants_io && !text)))
      result = ts::errParameterInvalid;
    // The content is read for refused calls too, and before Record takes the mutex, so the proxy's
    // own code does not run under it.
    Record(op, text ? text : "", wants_io ? ReadAll(io) : std::string(), result);
    return result;
  }

  void Record(Op op, std::string text, std::string content, yra::result_t result) {
    std::lock_guard lock(state_->mutex);
    record_.calls.push_back({op, std::move(text), std::move(content), result});
  }

  std::shared_ptr<ScriptedMailSessionFactory::State> state_;
  ScriptedMailSessionFactory::Session& record_;  // in the state's deque, guarded by its mutex
  const ScriptedMailSessionFactory::Script script_;
  uint32_t refs_ = 1;  // guarded by the state's mutex
  uint32_t urls_added_ = 0;
  bool judged_ = false;
};

}  // namespace

ScriptedMailSessionFactory::ScriptedMailSessionFactory(ServiceLocator& locator)
    : locator_(locator), state_(std::make_shared<State>()) {
  locator_.Register(yra::IID_MAIL_SESSION_FACTORY, this);
}

ScriptedMailSessionFactory::~ScriptedMailSessionFactory() {
  locator_.Unregister(yra::IID_MAIL_SESSION_FACTORY);
}

uint32_t ScriptedMailSessionFactory::AddRef() {
  std::lock_guard lock(state_->mutex);
  return ++state_->factory_refs;
}

uint32_t ScriptedMailSessionFactory::Release() {
  std::lock_guard lock(state_->mutex);
  return --state_->factory_refs;  // the test owns the factory; references are only counted
}

yra::result_t ScriptedMailSessionFactory::CreateSession(uint32_t verdict_level,
                                                        const yra::MailSessionInfo& info,
                                                        const yra::MailSessionParams& params,
                                                        yra::IMailSession** session) {
  if (!session) return ts::errParameterInvalid;
  *session = nullptr;
  std::lock_guard lock(state_->mutex);
  // Entered before the outcome is known, so that a refused request leaves a record as well.
  Session& record = state_->sessions.emplace_back(Session{verdict_level, info, params, {}});
  yra::result_t result = ts::kOk;
  if (auto it = state_->script.failures.find(Op::kCreateSession);
      it != state_->script.failures.end())
    result = it->second;
  else if (verdict_level < yra::kMailVerdictLevelSensitive ||
           verdict_level > yra::kMailVerdictLevelCautious)
    result = ts::errParameterInvalid;
  record.calls.push_back({Op::kCreateSession, {}, {}, result});
  if (ts::Failed(result)) return result;
  auto* made = new ScriptedSession(state_, record, state_->script);
  // Counted by hand, since AddRef would lock the mutex this method already holds, and one thread
  // must not lock a std::mutex twice.
  ++state_->session_refs;  // the caller's reference, which the session starts with
  *session = made;
  return ts::kOk;
}

void ScriptedMailSessionFactory::SetScript(Script script) {
  std::lock_guard lock(state_->mutex);
  // Replaces the whole script, failures included; sessions already made go on with their own copy.
  state_->script = std::move(script);
}

std::vector<ScriptedMailSessionFactory::Session> ScriptedMailSessionFactory::Sessions() const {
  std::lock_guard lock(state_->mutex);
  return {state_->sessions.begin(), state_->sessions.end()};
}

uint32_t ScriptedMailSessionFactory::FactoryReferences() const {
  std::lock_guard lock(state_->mutex);
  return state_->factory_refs;
}

uint32_t ScriptedMailSessionFactory::SessionReferences() const {
  std::lock_guard lock(state_->mutex);
  return state_->session_refs;
}

}  // namespace host
