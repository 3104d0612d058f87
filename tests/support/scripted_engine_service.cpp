/*
 * Plays the engine through host classes whose methods are plain functions; these find the test's
 * script in g_state, the State of the live service. A service call first goes through
 * State::Enter, which records it and may return a scripted failure. It then answers from the
 * EngineAnswer chosen for the message, or updates the users, sessions and bans in State. Process
 * notes the session's message, which GetMimeInfoLastProcess needs later. A MIME object takes its
 * content when it is created and makes a new stream for each part asked for.
 */
#include "tests/support/scripted_engine_service.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/base/unicode.h"
#include "plugin/records/engine_records.h"
#include "sdk/qivflt/mime_info.h"
#include "sdk/qivflt/qivflt_service.h"
#include "sdk/tessel/io.h"

namespace test_support {
namespace {

// Classes of the scripted service's objects; nothing else in the tests uses these ids.
constexpr tIID kServiceIid = 47001;
constexpr tIID kMimeInfoIid = 47002;
// Registration and creation must pass the same pair of interface id and this id.
constexpr tPID kScriptedPid = 47001;

}  // namespace

// Script and record together, held by the service rather than by the host object, since the method
// functions reach it through g_state.
struct ScriptedEngineService::State {
  mutable std::mutex mutex;
  EngineAnswer default_answer;
  std::map<hOBJECT, EngineAnswer> answers;
  std::map<std::string, tERROR> failing;
  bool no_mime_for_object = false;
  std::vector<ServiceCall> calls;
  // Decides what IsUserParameters answers, apart from `params`: a user can be held here without
  // any parameters having been received.
  std::set<std::u16string> users;
  std::map<std::u16string, ReceivedUserParams> params;
  // Raised before use, so the first session is 1 and differs from the 0 that ServiceCall holds for
  // a call without a session.
  tDWORD next_session = 0;
  std::set<tDWORD> open_sessions;
  std::map<tDWORD, hOBJECT> last_check;  // session -> message of its last check
  // Atomic because the destructors of streams and MIME objects lower it without taking the mutex.
  std::atomic<size_t> live{0};
  // The local database: the ids in it, and the ones that were taken out, in order.
  tQWORD next_ban_id = 0x100000001ull;
  std::set<tQWORD> banned;
  std::vector<tQWORD> unbanned;
  host::Host* host = nullptr;

  // Records the call; the scripted failure of `op`, or kOk.
  tERROR Enter(const std::string& op, const tWCHAR* user = nullptr, tDWORD session = 0,
               hOBJECT message = nullptr) {
    // Read during the call, because the message may be closed by the time a test looks at the
    // record.
    const tDWORD iid = message ? message->sys->GetNumber(message, ts::pgINTERFACE_ID) : 0;
    std::lock_guard lock(mutex);
    // Recorded ahead of the failure lookup, so a call that is made to fail still appears in Calls.
    calls.push_back({op, user ? std::u16string(user) : std::u16string(), session, message, iid});
    auto it = failing.find(op);
    return it == failing.end() ? ts::kOk : it->second;
  }

  // Looks for an answer to the message itself, then to its parent, then takes the default. An
  // answer set on a view therefore wins over one set on its stream. The result is a copy, which
  // callers can use after the lock is gone.
  EngineAnswer AnswerFor(hOBJECT message) {
    std::lock_guard lock(mutex);
    for (hOBJECT m : {message, message ? host->ParentOf(message) : nullptr}) {
      auto it = answers.find(m);
      if (it != answers.end()) return it->second;
    }
    return default_answer;
  }
};

namespace {

// The methods get no pointer to the service, so this is their way to it. The constructor sets it
// and the destructor resets it.
ScriptedEngineService::State* g_state = nullptr;

// ---- part streams ------------------------------------------------------------------------------

class BytesImpl : public host::HostClass::Impl {
 public:
  ~BytesImpl() override {
    // `state` is null until NewBytes has counted the object, so an object that was not set up is
    // not counted down. The comparison keeps a stream that outlives its service from touching the
    // destroyed State.
    if (state && state == g_state) --state->live;
  }
  std::string bytes;
  bool report_needed = false;
  ScriptedEngineService::State* state = nullptr;
};

BytesImpl* BytesOf(hOBJECT obj) {
  return host::Host::Current()->ImplAs<BytesImpl>(obj);
}

tERROR TS_CALL BytesRead(hOBJECT obj, tDWORD* read, tQWORD offset, void* buffer, tDWORD size) {
  const BytesImpl* s = BytesOf(obj);
  // A null buffer is accepted with size 0, which lets a caller ask for the size when report_needed
  // is set.
  if (!s || (!buffer && size)) return ts::errParameterInvalid;
  // An offset at or past the end leaves nothing to read and still succeeds, with a count of 0.
  const size_t remainder = offset < s->bytes.size() ? s->bytes.size() - offset : 0;
  const size_t n = std::min<size_t>(remainder, size);
  if (n) std::memcpy(buffer, s->bytes.data() + offset, n);
  // With report_needed, a read that falls short reports the whole remainder, not what was copied:
  // of 10 bytes, offset 2 and size 4 copy 4 and report 8. Callers must not take the count as the
  // number of valid bytes in the buffer.
  if (read) *read = static_cast<tDWORD>(s->report_needed && remainder > size ? remainder : n);
  return ts::kOk;
}
// The part streams are read-only: a write stores nothing, reports 0 bytes and is refused, as is a
// change of size.
tERROR TS_CALL BytesWrite(hOBJECT, tDWORD* written, tQWORD, const void*, tDWORD) {
  if (written) *written = 0;
  return ts::errAccessDenied;
}
tERROR TS_CALL BytesSize(hOBJECT obj, tQWORD* size) {
  const BytesImpl* s = BytesOf(obj);
  if (!s || !size) return ts::errParameterInvalid;
  *size = s->bytes.size();
  return ts::kOk;
}
tERROR TS_CALL BytesSetSize(hOBJECT, tQWORD) {
  return ts::errAccessDenied;
}
tERROR TS_CALL BytesFlush(hOBJECT) {
  return ts::kOk;
}
// Functions are matched to slots by position, so their order has to follow tIOMethods.
constexpr tIOMethods kBytesMethods = {&BytesRead, &BytesWrite, &BytesSize, &BytesSetSize,
                                      &BytesFlush};

class BytesClass : public host::HostClass {
 public:
  const void* Methods() const override { return &kBytesMethods; }
  std::unique_ptr<Impl> Create(hOBJECT) override { return std::make_unique<BytesImpl>(); }
};

// Makes a stream under `parent` holding its own copy of the bytes. On failure the error is passed
// on and nothing is counted.
tERROR NewBytes(ScriptedEngineService::State& state, hOBJECT parent, const std::string& bytes,
                bool report_needed, hOBJECT* out) {
  *out = nullptr;
  const tERROR err =
      state.host->Services()->CreateObjectQuick(parent, out, ts::IID_IO, kScriptedPid, 0);
  if (ts::Failed(err)) return err;
  BytesImpl* impl = BytesOf(*out);
  impl->bytes = bytes;
  impl->report_needed = report_needed;
  // Setting `state` and raising `live` belong together: the destructor lowers the count exactly
  // when `state` names the current service.
  impl->state = &state;
  ++state.live;
  return ts::kOk;
}

// ---- MIME information --------------------------------------------------------------------------

class MimeImpl : public host::HostClass::Impl {
 public:
  ~MimeImpl() override {
    // The same pairing as in BytesImpl, with NewMimeInfo doing the counting.
    if (state && state == g_state) --state->live;
  }
  std::vector<MimePart> parts;
  std::vector<std::u16string> urls;
  bool report_needed = false;
  ScriptedEngineService::State* state = nullptr;
};

MimeImpl* MimeOf(hOBJECT obj) {
  return host::Host::Current()->ImplAs<MimeImpl>(obj);
}

tERROR TS_CALL MimePartCount(hOBJECT obj, tDWORD* count) {
  const MimeImpl* m = MimeOf(obj);
  if (!m || !count) return ts::errParameterInvalid;
  *count = static_cast<tDWORD>(m->parts.size());
  return ts::kOk;
}
tERROR TS_CALL MimePartType(hOBJECT obj, tDWORD index, tDWORD* type) {
  const MimeImpl* m = MimeOf(obj);
  if (!m || !type) return ts::errParameterInvalid;
  // Valid indexes end at size - 1; an object without parts refuses index 0 as well.
  if (index >= m->parts.size()) return ts::errBadIndex;
  *type = m->parts[index].type;
  return ts::kOk;
}
// Each successful call creates another stream, even for an index asked for before, and LiveObjects
// counts it until it is closed. The unnamed argument has no effect.
tERROR TS_CALL MimePartByIndex(hOBJECT obj, tDWORD index, tDWORD, hOBJECT* part) {
  MimeImpl* m = MimeOf(obj);
  if (!m || !part) return ts::errParameterInvalid;
  *part = nullptr;
  if (index >= m->parts.size()) return ts::errBadIndex;
  return NewBytes(*m->state, obj, m->parts[index].bytes, m->report_needed, part);
}
tERROR TS_CALL MimeText(hOBJECT obj, hOBJECT* text) {
  MimeImpl* m = MimeOf(obj);
  if (!m || !text) return ts::errParameterInvalid;
  *text = nullptr;
  // The first text part wins; later ones can be reached by index. Without one the answer is
  // errNotFound and a null object.
  for (const MimePart& p : m->parts)
    if (p.type == qivflt::kMimePartText)
      return NewBytes(*m->state, obj, p.bytes, m->report_needed, text);
  return ts::errNotFound;
}
tERROR TS_CALL MimeUrls(hOBJECT obj, qivflt::CUrlCollection* urls) {
  const MimeImpl* m = MimeOf(obj);
  if (!m || !urls) return ts::errParameterInvalid;
  // Appends to what the collection already holds. If an append fails, the URLs added before it
  // stay.
  for (const std::u16string& url : m->urls)
    if (const tERROR err = urls->Urls.Append(url); ts::Failed(err)) return err;
  return ts::kOk;
}
constexpr tMimeInfoMethods kMimeMethods = {&MimePartCount, &MimePartType, &MimePartByIndex,
                                           &MimeText, &MimeUrls};

class MimeClass : public host::HostClass {
 public:
  const void* Methods() const override { return &kMimeMethods; }
  std::unique_ptr<Impl> Create(hOBJECT) override { return std::make_unique<MimeImpl>(); }
};

// The message's bytes as its view's data stream presents them.
std::string MessageBytes(hOBJECT message) {
  // A message is either a stream, read directly, or an IID_OS view, which has to supply its stream
  // through GetIO first. If that fails the message counts as empty.
  hOBJECT io = message;
  if (message->sys->GetNumber(message, ts::pgINTERFACE_ID) == ts::IID_OS &&
      ts::Failed(ts::MethodsOf<tOSMethods>(message)->GetIO(message, &io, 0)))
    return {};
  const tIOMethods& m = *ts::MethodsOf<tIOMethods>(io);
  tQWORD size = 0;
  m.GetSize(io, &size);
  std::string bytes(static_cast<size_t>(size), '\0');
  tDWORD read = 0;
  m.SeekRead(io, &read, 0, bytes.data(), static_cast<tDWORD>(bytes.size()));
  // Cut to what was really read. The min is needed because a stream may report more than it
  // copied, as BytesRead does, and resize would then pad the text with zero bytes.
  bytes.resize(std::min<size_t>(read, bytes.size()));
  return bytes;
}

tERROR NewMimeInfo(ScriptedEngineService::State& state, hOBJECT message, hOBJECT* out) {
  // Copied when the object is made, so a later SetAnswer does not change MIME objects already
  // handed out.
  const EngineAnswer answer = state.AnswerFor(message);
  *out = nullptr;
  const tERROR err = state.host->Services()->CreateObjectQuick(state.host->Root(), out,
                                                               kMimeInfoIid, kScriptedPid, 0);
  if (ts::Failed(err)) return err;
  MimeImpl* impl = MimeOf(*out);
  impl->state = &state;
  ++state.live;
  impl->parts = answer.parts;
  // Replaces the scripted parts with exactly one text part. A message without text still gets that
  // part, empty, so MimeText succeeds instead of answering errNotFound.
  if (answer.own_text)
    impl->parts = {{qivflt::kMimePartText, FirstTextPart(MessageBytes(message))}};
  impl->urls = answer.own_urls ? UrlsInText(FirstTextPart(MessageBytes(message))) : answer.urls;
  impl->report_needed = answer.report_needed_size;
  return ts::kOk;
}

// ---- the service -------------------------------------------------------------------------------

ScriptedEngineService::State& S() {
  return *g_state;
}

// Stands in the reserved slots of the table. The call is recorded as "Reserved", so a test can see
// that one was used, and the answer is errNotImplemented whatever Fail was told.
tERROR TS_CALL NotCalled(hOBJECT) {
  S().Enter("Reserved");
  return ts::errNotImplemented;
}

tERROR TS_CALL IsUserParameters(hOBJECT, const tWCHAR* user, tDWORD* present) {
  if (const tERROR err = S().Enter("IsUserParameters", user); ts::Failed(err)) return err;
  // Enter has released the mutex by now. It is not recursive, so locking before that call would
  // hang the thread on Enter's own lock; the other methods keep the same order.
  std::lock_guard lock(S().mutex);
  *present = S().users.count(user) ? 1 : 0;
  return ts::kOk;
}

// Copies the record into standard types, so a test can read it after the caller's parameters are
// gone.
ReceivedUserParams Received(const qivflt::CQivFltUserParams& p) {
  ReceivedUserParams r;
  r.option0 = p.Option0;
  r.option1 = p.Option1;
  // Tests see these values by position: MethodOptions, TriggerOptions, the single UserOption, then
  // FixedOptions. Changing the order of the pushes changes what each index means.
  for (const auto& o : p.MethodOptions) r.option_values.push_back(o.Value);
  for (const auto& o : p.TriggerOptions) r.option_values.push_back(o.Value);
  r.option_values.push_back(p.UserOption.Value);
  for (const auto& o : p.FixedOptions) r.option_values.push_back(o.Value);
  r.spam_level_low = p.SpamLevelLow;
  r.spam_level_high = p.SpamLevelHigh;
  const auto patterns = [](const auto& rules, std::vector<std::u16string>& out) {
    for (const cAsBwListRule& rule : rules) out.emplace_back(rule.Pattern.view());
  };
  patterns(p.WhiteAddresses, r.white_addresses);
  patterns(p.WhitePhrases, r.white_phrases);
  patterns(p.BlackAddresses, r.black_addresses);
  patterns(p.BlackPhrases, r.black_phrases);
  // Runs parallel to black_phrases: entry i is the weight of phrase i. Weights of the other lists
  // are not kept.
  for (const cAsBwListRule& rule : p.BlackPhrases) r.black_phrase_weights.push_back(rule.Weight);
  r.use_white_addresses = p.UseWhiteAddresses;
  r.use_white_phrases = p.UseWhitePhrases;
  r.use_black_addresses = p.UseBlackAddresses;
  r.use_black_phrases = p.UseBlackPhrases;
  const tDWORD tail[4] = {p.Tail0, p.Tail1, p.Tail2, p.Tail3};
  std::copy(std::begin(tail), std::end(tail), r.tail);
  return r;
}

tERROR TS_CALL InitUserParameters(hOBJECT, const tWCHAR* user,
                                  const qivflt::CQivFltUserParams* params) {
  if (const tERROR err = S().Enter("InitUserParameters", user); ts::Failed(err)) return err;
  std::lock_guard lock(S().mutex);
  S().users.insert(user);
  // A second call for the same user replaces the first. After a scripted failure neither map is
  // touched, so ParamsOf still gives the earlier parameters.
  S().params[user] = Received(*params);
  return ts::kOk;
}

tERROR TS_CALL ClearUserParameters(hOBJECT) {
  if (const tERROR err = S().Enter("ClearUserParameters"); ts::Failed(err)) return err;
  std::lock_guard lock(S().mutex);
  // `params` is left alone on purpose of reading: ParamsOf still tells what was sent, while
  // IsUserParameters now answers 0.
  S().users.clear();
  return ts::kOk;
}

tERROR TS_CALL OpenSession(hOBJECT, qivflt::CQivFltSession* session) {
  if (const tERROR err = S().Enter("OpenSession"); ts::Failed(err)) return err;
  std::lock_guard lock(S().mutex);
  session->SessionId = ++S().next_session;
  S().open_sessions.insert(session->SessionId);
  return ts::kOk;
}

tERROR TS_CALL CloseSession(hOBJECT, qivflt::CQivFltSession* session) {
  if (const tERROR err = S().Enter("CloseSession", nullptr, session->SessionId); ts::Failed(err))
    return err;
  std::lock_guard lock(S().mutex);
  // Erasing an id that is not open does nothing, so a repeated close also answers kOk.
  S().open_sessions.erase(session->SessionId);
  // Without this, GetMimeInfoLastProcess would go on answering for a closed session.
  S().last_check.erase(session->SessionId);
  return ts::kOk;
}

void Fill(as::records::StringVector& target, const std::vector<std::u16string>& texts) {
  for (const std::u16string& t : texts) target.Append(t);
}

tERROR TS_CALL Process(hOBJECT, const tWCHAR* user, qivflt::CQivFltSession* session,
                       hOBJECT message, qivflt::CQivFltResult* result) {
  if (const tERROR err = S().Enter("Process", user, session->SessionId, message); ts::Failed(err))
    return err;
  const EngineAnswer a = S().AnswerFor(message);
  {
    // Noted before process_code is looked at, so a message whose answer is a failure still becomes
    // the session's last check. A failure set through Fail returns earlier and leaves the previous
    // one.
    std::lock_guard lock(S().mutex);
    S().last_check[session->SessionId] = message;
  }
  if (ts::Failed(a.process_code)) return a.process_code;
  result->Status = a.status;
  Fill(result->StatusTexts, a.status_texts);
  Fill(result->WhiteAddresses, a.white_addresses);
  Fill(result->BlackAddresses, a.black_addresses);
  Fill(result->WhitePhrases, a.white_phrases);
  Fill(result->BlackPhrases, a.black_phrases);
  for (tDWORD flag : a.mime_flags) result->MimeFlags.Append(flag);
  // Not simply kOk: a scripted success code other than kOk reaches the caller too.
  return a.process_code;
}

tERROR TS_CALL GetMimeInfoLastProcess(hOBJECT, qivflt::CQivFltSession* session, hOBJECT* out) {
  *out = nullptr;
  if (const tERROR err = S().Enter("GetMimeInfoLastProcess", nullptr, session->SessionId);
      ts::Failed(err))
    return err;
  // The block below ends the lock before NewMimeInfo runs, because AnswerFor takes the same mutex.
  hOBJECT message = nullptr;
  {
    std::lock_guard lock(S().mutex);
    auto it = S().last_check.find(session->SessionId);
    // The session has checked nothing yet, or it has been closed.
    if (it == S().last_check.end()) return ts::errNotFound;
    message = it->second;
  }
  return NewMimeInfo(S(), message, out);
}

tERROR TS_CALL GetMimeInfoForObject(hOBJECT, qivflt::CQivFltSession* session, hOBJECT message,
                                    hOBJECT* out) {
  *out = nullptr;
  if (const tERROR err = S().Enter("GetMimeInfoForObject", nullptr, session->SessionId, message);
      ts::Failed(err))
    return err;
  // Success with a null object, a case the caller has to tell apart from an error. Otherwise the
  // message is given directly, so no earlier Process is needed.
  if (S().no_mime_for_object) return ts::kOk;
  return NewMimeInfo(S(), message, out);
}

tERROR TS_CALL CompileBases(hOBJECT) {
  return S().Enter("CompileBases");
}

tERROR TS_CALL BanMessageToLocalDb(hOBJECT, hOBJECT message, tQWORD* id) {
  if (const tERROR err = S().Enter("BanMessageToLocalDb", nullptr, 0, message); ts::Failed(err))
    return err;
  // Held over both the search and the insert, so two threads cannot be given the same id. With 5
  // and 6 banned and the counter at 5, the search stops at 7 and leaves the counter at 8.
  std::lock_guard lock(S().mutex);
  // A fresh id: never one in use, nor the all-ones "no id".
  while (S().banned.count(S().next_ban_id) || S().next_ban_id == ~tQWORD{0}) ++S().next_ban_id;
  *id = S().next_ban_id++;
  S().banned.insert(*id);
  return ts::kOk;
}

tERROR TS_CALL UnbanMessageFromLocalDb(hOBJECT, tDWORD low, tDWORD high) {
  if (const tERROR err = S().Enter("UnbanMessageFromLocalDb"); ts::Failed(err)) return err;
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 1 give
  // 0x100000001, the first id handed out by default.
  const tQWORD id = tQWORD{high} << 32 | low;
  std::lock_guard lock(S().mutex);
  // Only an id that was really in the database goes on to `unbanned`; a second unban of it answers
  // errNotFound.
  if (!S().banned.erase(id)) return ts::errNotFound;
  S().unbanned.push_back(id);
  return ts::kOk;
}

// Slots are filled by position. The five reserved entries must stay, or the methods after them
// would move up and be called in place of others.
constexpr tQivFltServiceMethods kServiceMethods = {&NotCalled,
                                                   &NotCalled,
                                                   &NotCalled,
                                                   &NotCalled,
                                                   &NotCalled,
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
                                                   &UnbanMessageFromLocalDb};

// Its objects use the plain Impl and carry no data, since everything the service knows is in
// State.
class ServiceClass : public host::HostClass {
 public:
  const void* Methods() const override { return &kServiceMethods; }
  std::unique_ptr<Impl> Create(hOBJECT) override { return std::make_unique<Impl>(); }
};

}  // namespace

ScriptedEngineService::ScriptedEngineService(host::Host& host)
    : host_(host), state_(std::make_unique<State>()) {
  // The order matters: State and g_state are ready before an object exists, the classes are
  // registered before one is created from them, and the broker gets the service last, when it can
  // answer.
  state_->host = &host;
  g_state = state_.get();
  host.RegisterHostClass(kServiceIid, kScriptedPid, std::make_shared<ServiceClass>());
  host.RegisterHostClass(kMimeInfoIid, kScriptedPid, std::make_shared<MimeClass>());
  host.RegisterHostClass(ts::IID_IO, kScriptedPid, std::make_shared<BytesClass>());
  host.Services()->CreateObjectQuick(host.Root(), &object_, kServiceIid, kScriptedPid, 0);
  host.Broker().Register(qivflt::kServiceName, object_);
}

ScriptedEngineService::~ScriptedEngineService() {
  // Withdrawn from the broker first, so that nobody is handed an object about to be closed.
  host_.Broker().Unregister(qivflt::kServiceName);
  // The host may have closed the object already, so it is asked before the close.
  if (object_ && host_.IsObject(object_)) host_.Services()->CloseObject(object_);
  // Reset after the close, and just when it still names this State, so the pointer of another
  // service is not wiped.
  if (g_state == state_.get()) g_state = nullptr;
}

void ScriptedEngineService::SetDefaultAnswer(EngineAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->default_answer = std::move(answer);
}
void ScriptedEngineService::SetAnswer(hOBJECT message, EngineAnswer answer) {
  std::lock_guard lock(state_->mutex);
  // Replaces an earlier answer for the same message.
  state_->answers[message] = std::move(answer);
}
void ScriptedEngineService::Fail(const std::string& op, tERROR code) {
  std::lock_guard lock(state_->mutex);
  if (code == ts::kOk)
    state_->failing.erase(op);
  else
    state_->failing[op] = code;
}
void ScriptedEngineService::DeliverNoMimeForObject(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->no_mime_for_object = on;
}
void ScriptedEngineService::HoldParametersFor(const std::u16string& user) {
  std::lock_guard lock(state_->mutex);
  // Adds no entry to `params`, so ParamsOf gives nullopt for this user until InitUserParameters is
  // called.
  state_->users.insert(user);
}
void ScriptedEngineService::SetNextBanId(tQWORD id) {
  std::lock_guard lock(state_->mutex);
  state_->next_ban_id = id;
}
std::vector<ServiceCall> ScriptedEngineService::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}
std::vector<std::string> ScriptedEngineService::Ops() const {
  std::vector<std::string> ops;
  // Calls takes the lock and returns a copy; locking here as well would deadlock. Count builds on
  // this in the same way.
  for (const ServiceCall& c : Calls()) ops.push_back(c.op);
  return ops;
}
size_t ScriptedEngineService::Count(const std::string& op) const {
  const auto ops = Ops();
  return static_cast<size_t>(std::count(ops.begin(), ops.end(), op));
}
std::optional<ReceivedUserParams> ScriptedEngineService::ParamsOf(
    const std::u16string& user) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->params.find(user);
  if (it == state_->params.end()) return std::nullopt;
  return it->second;
}
size_t ScriptedEngineService::OpenSessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_sessions.size();
}
size_t ScriptedEngineService::LiveObjects() const {
  // Needs no lock, as the counter is atomic.
  return state_->live.load();
}
std::vector<tQWORD> ScriptedEngineService::Unbanned() const {
  std::lock_guard lock(state_->mutex);
  return state_->unbanned;
}
std::vector<tQWORD> ScriptedEngineService::Banned() const {
  std::lock_guard lock(state_->mutex);
  return {state_->banned.begin(), state_->banned.end()};
}

}  // namespace test_support
