/*
 * Puts the engine behind a table of plain functions that the host calls with object handles. A
 * call finds its State through the service object's impl, checks its arguments, and where it works
 * on the engine does so inside Guarded, so that exceptions come back as result codes. A session
 * links two kinds of call: Process stores the message it checked under the session id, and
 * GetMimeInfoLastProcess hands that message out without a new parse. InstallEngineService must
 * connect state and object before the broker publishes them, since a method that finds no state
 * refuses the call.
 */
#include "services/engine/service/engine_service.h"

#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "host/base/unicode.h"
#include "plugin/records/engine_records.h"
#include "sdk/qivflt/engine_options.h"
#include "sdk/qivflt/qivflt_service.h"
#include "services/engine/localdb/local_database.h"
#include "services/engine/service/checked_on_thread.h"
#include "services/engine/service/host_objects.h"

namespace engine::service {

// Shared by the EngineService and the impl of its host object, so it lives until both have let go.
// The host is a bare pointer and has to outlive it. No method holds users_mutex and sessions_mutex
// together, so there is no lock order between them to keep.
struct EngineService::State {
  host::Host* host = nullptr;
  hOBJECT object = nullptr;
  std::shared_ptr<Engine> engine;
  // Shared rather than a plain member because MIME objects and streams may outlive the service;
  // each counted one holds this pointer and decrements it when it dies.
  LiveCount live = std::make_shared<std::atomic<size_t>>(0);

  mutable std::shared_mutex users_mutex;
  // The values are immutable and shared: a new record replaces the pointer, and a check already
  // running keeps the one it took. The transparent std::less lets a lookup use a string view
  // without building a string.
  std::map<std::u16string, std::shared_ptr<const UserParameters>, std::less<>> users;
  // What a user the plug-in sent no parameters for is checked with.
  const std::shared_ptr<const UserParameters> defaults = std::make_shared<UserParameters>();

  mutable std::mutex sessions_mutex;
  // The message of each open session's last check; null before the first.
  std::map<tDWORD, std::shared_ptr<const mime::Message>> sessions;
  tDWORD last_session = 0;

  // Returns a shared pointer and not a reference, so the lock is held for the lookup alone and the
  // parameters survive a ClearUserParameters during the check.
  std::shared_ptr<const UserParameters> ParamsOf(std::u16string_view user) const {
    const std::shared_lock lock(users_mutex);
    const auto it = users.find(user);
    return it == users.end() ? defaults : it->second;
  }

  void Trace(tDWORD level, const std::string& text) const {
    host->AddTrace(object, level, "engine\t" + text);
  }
};

namespace {

using State = EngineService::State;

class ServiceImpl : public host::HostClass::Impl {
 public:
  // Empty from Create until InstallEngineService fills it in; StateOf gives null in between.
  std::shared_ptr<State> state;
};

// The pointer is borrowed from the impl's shared_ptr. Null comes back for no current host, a null
// handle, an object without a ServiceImpl or an impl not yet connected, and the callers turn it
// into errParameterInvalid.
State* StateOf(hOBJECT service) {
  host::Host* host = host::Host::Current();
  ServiceImpl* impl = host && service ? host->ImplAs<ServiceImpl>(service) : nullptr;
  return impl ? impl->state.get() : nullptr;
}

// The boundary of every method: what the engine throws becomes a result code and a trace line.
template <class Body>
tERROR Guarded(State& s, const char* method, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    s.Trace(300, std::string(method) + ": out of memory");
    return ts::errNoMemory;
  } catch (const std::exception& e) {
    s.Trace(300, std::string(method) + ": " + e.what());
    return ts::errUnexpected;
  }
}

// Binds the size limit of the MIME parser, so every message that goes to the engine from here is
// cut at the same length.
tERROR ReadMessage(hOBJECT message, std::string& bytes) {
  return ReadMessageBytes(message, mime::kMaxMessageBytes, bytes);
}

// Stops at the first failure; the texts appended before it stay in the target.
tERROR Append(as::records::StringVector& target, const std::vector<std::u16string>& texts) {
  for (const std::u16string& text : texts)
    if (const tERROR err = target.Append(text); ts::Failed(err)) return err;
  return ts::kOk;
}

tERROR TS_CALL LearnMessage(hOBJECT service, hOBJECT message, tDWORD spam) {
  State* s = StateOf(service);
  if (!s || !message) return ts::errParameterInvalid;
  return Guarded(*s, "LearnMessage", [&] {
    std::string bytes;
    if (const tERROR err = ReadMessage(message, bytes); ts::Failed(err)) return err;
    s->engine->Learn(std::move(bytes), spam ? learning::Label::kSpam : learning::Label::kHam);
    return ts::kOk;
  });
}

tERROR TS_CALL UnlearnMessage(hOBJECT service, hOBJECT message) {
  State* s = StateOf(service);
  if (!s || !message) return ts::errParameterInvalid;
  return Guarded(*s, "UnlearnMessage", [&] {
    std::string bytes;
    if (const tERROR err = ReadMessage(message, bytes); ts::Failed(err)) return err;
    // A message that could not be unlearned is an answer and not a failure: the caller gets
    // errNotFound and no trace line is written.
    return s->engine->Unlearn(std::move(bytes)) == learning::UnlearnOutcome::kUnlearned
               ? ts::kOk
               : ts::errNotFound;
  });
}

tERROR TS_CALL LearningRun(hOBJECT service, tDWORD begin) {
  State* s = StateOf(service);
  if (!s) return ts::errParameterInvalid;
  return Guarded(*s, "LearningRun", [&] {
    // Any nonzero value opens the run and zero ends it. Ending may throw when the last step cannot
    // be written, which Guarded reports to the caller as errUnexpected.
    if (begin)
      s->engine->BeginLearning();
    else
      s->engine->EndLearning();
    return ts::kOk;
  });
}

tERROR TS_CALL NotImplemented(hOBJECT) {
  return ts::errNotImplemented;
}

tERROR TS_CALL IsUserParameters(hOBJECT service, const tWCHAR* user, tDWORD* present) {
  State* s = StateOf(service);
  if (!s || !user || !present) return ts::errParameterInvalid;
  const std::shared_lock lock(s->users_mutex);
  *present = s->users.count(std::u16string_view(user)) ? 1 : 0;
  return ts::kOk;
}

tERROR TS_CALL InitUserParameters(hOBJECT service, const tWCHAR* user,
                                  const qivflt::CQivFltUserParams* params) {
  State* s = StateOf(service);
  if (!s || !user || !params) return ts::errParameterInvalid;
  return Guarded(*s, "InitUserParameters", [&] {
    // The record is converted before the lock is taken, so a conversion that throws leaves the
    // user's former parameters in place and readers wait only for the pointer to be replaced.
    auto copy = std::make_shared<const UserParameters>(FromRecord(*params));
    const std::unique_lock lock(s->users_mutex);
    s->users[std::u16string(user)] = std::move(copy);
    return ts::kOk;
  });
}

tERROR TS_CALL ClearUserParameters(hOBJECT service) {
  State* s = StateOf(service);
  if (!s) return ts::errParameterInvalid;
  // Checks under way hold their own pointer and finish with the old parameters; later ones fall
  // back to the defaults until the user is sent again.
  const std::unique_lock lock(s->users_mutex);
  s->users.clear();
  return ts::kOk;
}

tERROR TS_CALL OpenSession(hOBJECT service, qivflt::CQivFltSession* session) {
  State* s = StateOf(service);
  if (!s || !session) return ts::errParameterInvalid;
  return Guarded(*s, "OpenSession", [&] {
    const std::lock_guard lock(s->sessions_mutex);
    // 0 is what the plug-in starts a session with, so it names none; an id still open after
    // the counter came round is skipped.
    do {
      // From the largest tDWORD the increment gives 0, which the condition rejects, so the next
      // candidate is 1; if session 1 is still open, 2 is tried.
      ++s->last_session;
    } while (s->last_session == 0 || s->sessions.count(s->last_session));
    s->sessions.emplace(s->last_session, nullptr);
    session->SessionId = s->last_session;
    return ts::kOk;
  });
}

tERROR TS_CALL CloseSession(hOBJECT service, qivflt::CQivFltSession* session) {
  State* s = StateOf(service);
  if (!s || !session) return ts::errParameterInvalid;
  // Declared before the lock guard and so destroyed after it: if this was the last owner, freeing
  // a large message does not hold up other sessions.
  std::shared_ptr<const mime::Message> last;  // dropped outside the lock
  const std::lock_guard lock(s->sessions_mutex);
  const auto it = s->sessions.find(session->SessionId);
  if (it == s->sessions.end()) return ts::errNotFound;
  last = std::move(it->second);
  s->sessions.erase(it);
  return ts::kOk;
}

// The answer holds only for the moment of the call, since the lock is released on return. Process
// therefore looks the session up again before it stores anything.
bool SessionOpen(const State& s, tDWORD id) {
  const std::lock_guard lock(s.sessions_mutex);
  return s.sessions.count(id) != 0;
}

tERROR TS_CALL Process(hOBJECT service, const tWCHAR* user, qivflt::CQivFltSession* session,
                       hOBJECT message, qivflt::CQivFltResult* result) {
  State* s = StateOf(service);
  if (!s || !user || !session || !message || !result) return ts::errParameterInvalid;
  // Tested before the message is read, so an unknown session costs no parsing or check.
  if (!SessionOpen(*s, session->SessionId)) return ts::errNotFound;
  return Guarded(*s, "Process", [&] {
    std::string bytes;
    if (const tERROR err = ReadMessage(message, bytes); ts::Failed(err)) return err;
    // Keeps the parameters alive for the whole check, which only takes a reference to them.
    const std::shared_ptr<const UserParameters> params = s->ParamsOf(user);
    Engine::Checked checked = s->engine->Check(std::move(bytes), *params);
    NoteCheckedOnThisThread(checked.message);
    const Verdict& v = checked.verdict;

    std::vector<std::u16string> texts;
    texts.reserve(v.texts.size());
    for (const std::string& text : v.texts) texts.push_back(host::Utf8ToUtf16(text));
    // From here err carries the first failure through the chain: each later append is skipped once
    // one has failed. The containers are appended to and not emptied, and after a failure they may
    // be partly filled.
    tERROR err = Append(result->StatusTexts, texts);
    if (ts::Succeeded(err)) err = Append(result->WhitePhrases, v.lists.white_phrases);
    if (ts::Succeeded(err)) err = Append(result->BlackPhrases, v.lists.black_phrases);
    if (ts::Succeeded(err)) err = Append(result->WhiteAddresses, v.lists.white_addresses);
    if (ts::Succeeded(err)) err = Append(result->BlackAddresses, v.lists.black_addresses);
    for (const uint32_t flag : checked.verdict.flags)
      if (ts::Succeeded(err)) err = result->MimeFlags.Append(flag);
    if (ts::Failed(err)) return err;
    // Last, so that a result the containers could not be filled for reads as an error.
    result->Status = v.status;

    // Taken only now, so that checks in different sessions run side by side. If the session was
    // closed meanwhile, the result is still delivered and just the message is not kept.
    const std::lock_guard lock(s->sessions_mutex);
    const auto it = s->sessions.find(session->SessionId);
    // Swapping moves the session's former message into checked, which is destroyed after the lock
    // is released.
    if (it != s->sessions.end()) std::swap(it->second, checked.message);
    return ts::kOk;
  });
}

tERROR TS_CALL GetMimeInfoLastProcess(hOBJECT service, qivflt::CQivFltSession* session,
                                      hOBJECT* mime_info) {
  // Cleared before the arguments are checked, so the caller has a null handle on every error path,
  // an invalid service included.
  if (mime_info) *mime_info = nullptr;
  State* s = StateOf(service);
  if (!s || !session || !mime_info) return ts::errParameterInvalid;
  std::shared_ptr<const mime::Message> last;
  {
    const std::lock_guard lock(s->sessions_mutex);
    const auto it = s->sessions.find(session->SessionId);
    // An open session without a check yet has a null message and gets the same answer as an
    // unknown session.
    if (it == s->sessions.end() || !it->second) return ts::errNotFound;
    last = it->second;
  }
  return Guarded(*s, "GetMimeInfoLastProcess",
                 [&] { return NewMimeInfo(*s->host, std::move(last), s->live, mime_info); });
}

tERROR TS_CALL GetMimeInfoForObject(hOBJECT service, qivflt::CQivFltSession* session,
                                    hOBJECT message, hOBJECT* mime_info) {
  if (mime_info) *mime_info = nullptr;
  State* s = StateOf(service);
  if (!s || !session || !message || !mime_info) return ts::errParameterInvalid;
  if (!SessionOpen(*s, session->SessionId)) return ts::errNotFound;
  return Guarded(*s, "GetMimeInfoForObject", [&] {
    std::string bytes;
    if (const tERROR err = ReadMessage(message, bytes); ts::Failed(err)) return err;
    // Only parsed, not checked: no verdict is made and the session's last message stays as it was.
    auto parsed = std::make_shared<const mime::Message>(mime::ParseMessage(std::move(bytes)));
    return NewMimeInfo(*s->host, std::move(parsed), s->live, mime_info);
  });
}

tERROR TS_CALL CompileBases(hOBJECT service) {
  State* s = StateOf(service);
  if (!s) return ts::errParameterInvalid;
  return Guarded(*s, "CompileBases", [&] {
    const rules::CompileReport report = s->engine->CompileBases();
    if (report.ok) {
      // Each outcome leaves a trace: one line with the rule count on success, one line for each
      // bad rule on refusal.
      s->Trace(400, "CompileBases: " + std::to_string(report.rule_count) + " rules in use");
      return ts::kOk;
    }
    for (const rules::RuleError& e : report.errors) s->Trace(300, "CompileBases: " + e.ToString());
    s->Trace(300, "CompileBases: the base is refused; " + std::to_string(report.rule_count) +
                      " rules of the former base stay in use");
    return ts::errObjectBadType;
  });
}

tERROR TS_CALL BanMessageToLocalDb(hOBJECT service, hOBJECT message, tQWORD* id) {
  State* s = StateOf(service);
  if (!s || !message || !id) return ts::errParameterInvalid;
  return Guarded(*s, "BanMessageToLocalDb", [&] {
    std::string bytes;
    if (const tERROR err = ReadMessage(message, bytes); ts::Failed(err)) return err;
    const localdb::BanResult ban = s->engine->Ban(std::move(bytes));
    *id = static_cast<tQWORD>(ban.id);
    return ts::kOk;
  });
}

tERROR TS_CALL UnbanMessageFromLocalDb(hOBJECT service, tDWORD id_low, tDWORD id_high) {
  State* s = StateOf(service);
  if (!s) return ts::errParameterInvalid;
  return Guarded(*s, "UnbanMessageFromLocalDb", [&] {
    try {
      // The id comes in two halves because the slot takes tDWORD arguments. The high half is
      // widened before the shift, or its bits would be lost: high 1 and low 2 give 4294967298.
      s->engine->Unban(static_cast<localdb::EntryId>(tQWORD{id_high} << 32 | id_low));
    } catch (const localdb::UnknownEntry&) {
      return ts::errNotFound;
    }
    return ts::kOk;
  });
}

// The reserved slots keep the host-side operations under their own signatures; a caller calls
// them through the same types (engine_options.h), so the casts are undone before any call. The
// way through the generic function pointer type is the one the compiler accepts as deliberate.
template <class Method>
tERROR(TS_CALL* Reserved(Method method))(hOBJECT) {
  return reinterpret_cast<tERROR(TS_CALL*)(hOBJECT)>(reinterpret_cast<tFuncPtr>(method));
}

// The entries are matched to slots by position alone, so their order has to follow
// tQivFltServiceMethods. The reserved slots share one signature, and the compiler cannot notice
// two of them being exchanged.
const tQivFltServiceMethods kMethods = {
    Reserved(static_cast<qivflt::LearnMessageMethod>(&LearnMessage)),
    Reserved(static_cast<qivflt::UnlearnMessageMethod>(&UnlearnMessage)),
    Reserved(static_cast<qivflt::LearningRunMethod>(&LearningRun)),
    &NotImplemented,
    &NotImplemented,
    &IsUserParameters,
    &InitUserParameters,
    &ClearUserParameters,
    &OpenSession,
    &CloseSession,
    &Process,
    &GetMimeInfoLastProcess,
    &GetMimeInfoForObject,
    &CompileBases,
    &BanMessageToLocalDb,
    &UnbanMessageFromLocalDb,
};

class ServiceClass : public host::HostClass {
 public:
  const void* Methods() const override { return &kMethods; }
  // The host makes the impl without arguments, so it starts without state.
  std::unique_ptr<Impl> Create(hOBJECT) override { return std::make_unique<ServiceImpl>(); }
};

}  // namespace

EngineService::EngineService(host::Host& host, std::shared_ptr<State> state)
    : host_(host), state_(std::move(state)) {}

EngineService::~EngineService() {
  // Unregistered first, so the broker no longer names the object when it is closed. The IsObject
  // test covers a host that has already closed it.
  host_.Broker().Unregister(qivflt::kServiceName);
  if (object_ && host_.IsObject(object_)) host_.Services()->CloseObject(object_);
}

Engine& EngineService::engine() const {
  return *state_->engine;
}

size_t EngineService::OpenSessions() const {
  const std::lock_guard lock(state_->sessions_mutex);
  return state_->sessions.size();
}

size_t EngineService::LiveObjects() const {
  return state_->live->load();
}

std::unique_ptr<EngineService> InstallEngineService(host::Host& host,
                                                    const std::filesystem::path& bases_dir,
                                                    const std::filesystem::path& data_dir,
                                                    std::string& error,
                                                    const EngineOptions& options) {
  // The steps are ordered: the engine is opened before the host is touched, the classes are
  // registered before an object of them is created, and the broker learns of the object last.
  auto state = std::make_shared<State>();
  state->host = &host;
  state->engine = Engine::Open(bases_dir, data_dir, error, options);
  if (!state->engine) return nullptr;
  std::unique_ptr<EngineService> service(new EngineService(host, state));

  RegisterHostObjectClasses(host);
  host.RegisterHostClass(kEngineServiceIid, kEnginePid, std::make_shared<ServiceClass>());
  const tERROR err = host.Services()->CreateObjectQuick(host.Root(), &service->object_,
                                                        kEngineServiceIid, kEnginePid, 0);
  ServiceImpl* impl = ts::Succeeded(err) ? host.ImplAs<ServiceImpl>(service->object_) : nullptr;
  // Returning destroys the service, whose destructor closes the object if one was made.
  if (!impl) {
    error = "the host cannot make the engine service object";
    return nullptr;
  }
  impl->state = state;
  state->object = service->object_;
  // An engine without rules is still installed; the reason goes to the trace and error is left for
  // real failures.
  if (const std::string base = state->engine->base_error(); !base.empty()) state->Trace(300, base);
  host.Broker().Register(qivflt::kServiceName, service->object_);
  return service;
}

}  // namespace engine::service
