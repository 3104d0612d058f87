/*
 * Runs the filter object inside the test host with a scripted engine behind it. The engine factory
 * is a plain function without arguments, so the fixture publishes its script through a pointer,
 * and each engine keeps a reference to that script and must not outlive the fixture. SetUp enters
 * the plug-in before it creates the filter. A test call goes by slot number through the host to
 * the filter; when the filter turns to its engine, the engine answers from the script and records
 * what it was handed, under the script's mutex.
 */
#include "tests/filter_object/filter_fixture.h"

#include <algorithm>
#include <climits>

#include "plugin/frame/entry.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"

namespace filter_test {
namespace {

// Set in the fixture's constructor and cleared in its destructor, so only one fixture may exist at
// a time. While it is null the factory makes no engine.
EngineScript* g_script = nullptr;

class ScriptedEngine : public antispam_impl::CAntispamFilter {
 public:
  // `made` only grows, while `alive` drops again in the destructor, so a test can tell a replaced
  // engine from one still held.
  explicit ScriptedEngine(EngineScript& script) : script_(script) {
    std::lock_guard lock(script_.mutex);
    ++script_.made;
    ++script_.alive;
  }
  ~ScriptedEngine() override {
    std::lock_guard lock(script_.mutex);
    --script_.alive;
  }

  tERROR Init(tDWORD reserved, const antispam_impl::EngineInitData* data) override {
    std::lock_guard lock(script_.mutex);
    ++script_.init_calls;
    script_.init_reserved = reserved;
    // Kept as a weak pointer, so recording the settings does not prolong their life and a test can
    // see when they are released.
    script_.init_settings = data ? data->Settings : nullptr;
    script_.init_parent = data ? data->Parent : nullptr;
    return script_.init_result;
  }

  tERROR Process(CAntispamCaller::CObjectToCheck* object, antispam_impl::CheckResult* result,
                 tDWORD mode, cAntispamStatisticsEx* statistics) override {
    // The engine's own way to the view.
    auto* system = dynamic_cast<CAntispamCaller::CObjectSystemToCheck*>(object);
    auto* view = dynamic_cast<CAntispamCaller::CObjectToCheck_hOS*>(system);
    std::lock_guard lock(script_.mutex);
    ++script_.process_calls;
    script_.process_mode = mode;
    script_.process_statistics = statistics;
    script_.process_message = view ? view->Object : nullptr;
    script_.process_os = view ? view->Os : nullptr;
    // Read during the call, because the view may be closed by the time the test looks.
    script_.process_os_iid =
        view && view->Os ? view->Os->sys->GetNumber(view->Os, ts::pgINTERFACE_ID) : 0;
    // On failure the result is left untouched, but the call has already been recorded.
    if (ts::Failed(script_.process_result)) return script_.process_result;
    result->Rating = script_.rating;
    for (const std::u16string& text : script_.status_texts) result->StatusTexts.Append(text);
    return script_.process_result;
  }

  tERROR Train(CAntispamCaller::CObjectToCheck*, TrainParams_t* request, tDWORD,
               cAntispamStatisticsEx*) override {
    std::lock_guard lock(script_.mutex);
    // INT32_MIN stands for a call without a request.
    script_.trained.push_back(request ? request->Action : INT32_MIN);
    return script_.train_result;
  }
  // Asking does not reset the answer; it stays until ResetAddressListsChanged.
  tDWORD AddressListsChanged() override {
    std::lock_guard lock(script_.mutex);
    return script_.lists_changed;
  }
  void ResetAddressListsChanged() override {
    std::lock_guard lock(script_.mutex);
    script_.lists_changed = 0;
    ++script_.resets;
  }
  tERROR BanMessageToLocalDb(CAntispamCaller::CObjectToCheck* object, tQWORD* id) override {
    auto* view = dynamic_cast<CAntispamCaller::CObjectToCheck_hOS*>(object);
    std::lock_guard lock(script_.mutex);
    ++script_.ban_calls;
    script_.ban_os = view ? view->Os : nullptr;
    // On a refusal the caller's id keeps its value.
    if (ts::Succeeded(script_.ban_result)) *id = script_.ban_id;
    return script_.ban_result;
  }
  tERROR UnbanMessageFromLocalDb(tDWORD id_low, tDWORD id_high) override {
    std::lock_guard lock(script_.mutex);
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 5 and low 7
    // give 0x0000000500000007.
    script_.unbanned.push_back(tQWORD{id_high} << 32 | id_low);
    return script_.unban_result;
  }

 private:
  EngineScript& script_;
};

std::shared_ptr<antispam_impl::CAntispamFilter> MakeScriptedEngine() {
  // Read without the mutex, so a test must set the refusal before the filter can ask for an
  // engine.
  if (!g_script || g_script->refuse_to_make) return nullptr;
  return std::make_shared<ScriptedEngine>(*g_script);
}

}  // namespace

FilterTest::FilterTest() : factory_(&MakeScriptedEngine) {
  g_script = &script;
}

FilterTest::~FilterTest() {
  g_script = nullptr;
}

void FilterTest::SetUp() {
  ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
  OpenFilter();
}

// The filter goes before the messages. These are closed newest first, so a view goes before the
// stream it was made from; handles that are already closed are skipped.
void FilterTest::TearDown() {
  CloseFilter();
  for (auto it = opened_.rbegin(); it != opened_.rend(); ++it)
    if (host.IsObject(*it)) sys->CloseObject(*it);
  opened_.clear();
  FrameTest::TearDown();
}

void FilterTest::OpenFilter(hOBJECT parent) {
  CloseFilter();
  ASSERT_EQ(sys->CreateObjectQuick(parent ? parent : root, &filter, ts::IID_ANTISPAMFILTER,
                                   ts::PID_ANTISPAM, 0),
            0);
}

void FilterTest::CloseFilter() {
  if (filter && host.IsObject(filter)) sys->CloseObject(filter);
  filter = nullptr;
}

tERROR FilterTest::Process(hOBJECT message, cAntispamStatisticsEx* statistics, tDWORD* flags,
                           tDWORD* found, tBOOL use_header, tDWORD mode) {
  return host.CallMethod(filter, 0, flags, use_header, found, message, mode, statistics);
}
tERROR FilterTest::SetState(tDWORD state) {
  return host.CallMethod(filter, 2, state);
}
tERROR FilterTest::GetStatistics(cSerializable* target) {
  return host.CallMethod(filter, 3, target);
}
tERROR FilterTest::SetSettings(const cSerializable* settings) {
  return host.CallMethod(filter, 4, settings);
}
tERROR FilterTest::GetSettings(cSerializable* target) {
  return host.CallMethod(filter, 5, target);
}
tERROR FilterTest::Init() {
  return host.CallMethod(filter, 6);
}

tERROR FilterTest::Train(TrainParams_t* request, hOBJECT message, cAntispamStatisticsEx* statistics,
                         tDWORD mode) {
  return host.CallMethod(filter, 1, request, message, mode, statistics);
}
tERROR FilterTest::Train(int32_t action, hOBJECT message, cAntispamStatisticsEx* statistics) {
  // The request lives only for the duration of the call.
  TrainParams_t request(action);
  return Train(&request, message, statistics);
}
tERROR FilterTest::Ban(hOBJECT message, tQWORD* id) {
  return host.CallMethod(filter, 7, message, id);
}
tERROR FilterTest::Unban(tDWORD id_low, tDWORD id_high) {
  return host.CallMethod(filter, 8, id_low, id_high);
}
tERROR FilterTest::UnbanByObject(hOBJECT message) {
  return host.CallMethod(filter, 9, message);
}

// The settings must be in place before the filter is told to run.
void FilterTest::Start(const cAntispamSettings& settings) {
  ASSERT_EQ(SetSettings(&settings), 0);
  ASSERT_EQ(SetState(kRunning), 0);
}

hOBJECT FilterTest::NewMessage(const std::string& bytes) {
  hOBJECT message = nullptr;
  EXPECT_EQ(host::MessageStream::Create(host, root, bytes, &message), 0);
  opened_.push_back(message);
  return message;
}

hOBJECT FilterTest::NewView(hOBJECT stream) {
  hOBJECT view = nullptr;
  EXPECT_EQ(sys->CreateObjectQuick(stream, &view, ts::IID_OS, ts::PID_MSOE, 0), 0);
  opened_.push_back(view);
  return view;
}

void FilterTest::Close(hOBJECT obj) {
  // Forgotten first, so that TearDown does not ask about a handle that is already closed.
  opened_.erase(std::remove(opened_.begin(), opened_.end(), obj), opened_.end());
  sys->CloseObject(obj);
}

hOBJECT FilterTest::NewMessageWithSubject(const std::string& subject) {
  return NewMessage("From: Alice <alice@example.com>\r\nSubject: " + subject + "\r\n\r\nText.\r\n");
}

size_t FilterTest::MessagesSent(hOBJECT object, tDWORD msg_class) const {
  size_t n = 0;
  for (const host::SentMessage& m : host.Messages())
    n += m.object == object && m.msg_class == msg_class;
  return n;
}

// Level 0 selects all levels. Lines are matched against the current `filter` handle, so collect
// them before closing or replacing the filter.
std::vector<std::string> FilterTest::FilterLines(tDWORD level) const {
  std::vector<std::string> lines;
  for (const host::TraceLine& line : Traces())
    if (line.object == filter && (level == 0 || line.level == level)) lines.push_back(line.text);
  return lines;
}

// The whole line must match, including its "as" and tab prefix.
bool FilterTest::Traced(const std::string& text) const {
  const auto lines = FilterLines();
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

}  // namespace filter_test
