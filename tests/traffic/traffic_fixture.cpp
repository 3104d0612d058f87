/*
 * Gives the traffic tests a plugin with a scripted engine, a listener object and calls to create,
 * change and close one task. A delivered message reaches the task, whose engine comes from
 * MakeEngine; its Process may hold the message until the test opens the way. Once the task has
 * handled the request, OnRequest reads the message object and stores the values for Seen(). The
 * engine and the static callback find the fixture through two global pointers, so only one fixture
 * may exist at a time.
 */
#include "tests/traffic/traffic_fixture.h"

#include <fstream>
#include <iterator>

#include "host/yra/service_locator.h"
#include "plugin/frame/entry.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/task/task.h"

namespace traffic_test {
namespace {

constexpr tIID kListenerIid = 7301;
constexpr tPID kListenerPid = 7302;

// Set in the fixture's constructor and cleared in its destructor. Process uses the script without
// a null check, so no engine may run outside that span.
EngineScript* g_engine = nullptr;
TrafficTest* g_test = nullptr;

class ScriptedEngine : public antispam_impl::CAntispamFilter {
 public:
  tERROR Init(tDWORD, const antispam_impl::EngineInitData*) override { return ts::kOk; }
  tERROR GetStatistics(cAntispamStatistics*) override { return ts::kOk; }
  tERROR Process(CAntispamCaller::CObjectToCheck*, antispam_impl::CheckResult* result, tDWORD,
                 cAntispamStatisticsEx*) override {
    // Comes first, so a held message is counted and rated only after Open, with the rating set by
    // then.
    g_engine->Pass();
    ++g_engine->checks;
    result->Rating = g_engine->rating;
    return ts::kOk;
  }
};

// Engines keep no state of their own; all share the one script, so checks adds up whichever engine
// ran.
std::shared_ptr<antispam_impl::CAntispamFilter> MakeEngine() {
  return std::make_shared<ScriptedEngine>();
}

}  // namespace

void EngineScript::Hold() {
  std::lock_guard lock(mutex_);
  hold_ = true;
}

// Returns at once if a message is already held, because held_ is tested before waiting; a message
// that arrives early is not missed.
void EngineScript::WaitUntilHeld() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return held_; });
}

void EngineScript::Open() {
  std::lock_guard lock(mutex_);
  hold_ = false;
  changed_.notify_all();
}

// Called on the thread that delivers the message. Without a hold it goes straight through;
// otherwise it reports itself held and sleeps. The wait gives up the mutex, without which Open
// could never get in.
void EngineScript::Pass() {
  std::unique_lock lock(mutex_);
  if (!hold_) return;
  held_ = true;
  // One condition variable serves both the test waiting for a held message and the message waiting
  // for Open, so both sides test their own flag after waking.
  changed_.notify_all();
  changed_.wait(lock, [this] { return !hold_; });
}

TrafficTest::TrafficTest() : factory_(&MakeEngine) {
  g_engine = &engine;
  g_test = this;
}

TrafficTest::~TrafficTest() {
  g_engine = nullptr;
  g_test = nullptr;
}

void TrafficTest::SetUp() {
  ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
  both_directions_ = std::make_unique<cAntispamSettings>();
  both_directions_->CheckIncomingMessagesOnly = 0;
  static tFuncPtr callbacks[ts::kCallbackCount] = {};
  // Only the message slot is filled; the others stay null.
  callbacks[ts::kCbMessage] = reinterpret_cast<tFuncPtr>(&OnRequest);
  ASSERT_EQ(sys->RegisterClass(root, kListenerIid, kListenerPid, 0, 1, 0, callbacks,
                               ts::kCallbackCount, nullptr, 0, nullptr, 0, 0, 0),
            0);
  ASSERT_EQ(sys->CreateObjectQuick(root, &listener_, kListenerIid, kListenerPid, 0), 0);
}

void TrafficTest::TearDown() {
  // Null when the test closed the task itself.
  if (task) {
    EXPECT_EQ(CloseTask(), 0);
  }
  if (listener_) sys->CloseObject(listener_);
  // Dropped before the base class takes the frame down, as it was made only after the plugin
  // entry.
  both_directions_.reset();
  for (uint32_t protocol : {tp::kProtocolImap, tp::kProtocolPop3, tp::kProtocolSmtp}) {
    SCOPED_TRACE(protocol);
    EXPECT_EQ(Registrations(protocol), 0u);
    EXPECT_EQ(host.Traffic().Registry(protocol).HeldReferences(), 0u);
  }
  EXPECT_EQ(host.Locator().Allocator().LiveBlocks(), 0u);
  frame_test::FrameTest::TearDown();
}

void TrafficTest::StartTask(const cAntispamSettings& settings) {
  ASSERT_NO_FATAL_FAILURE(CreateTask(settings));
  ASSERT_EQ(SetState(ot::antispam::kTaskStateRunning), 0);
}

void TrafficTest::CreateTask(const cAntispamSettings& settings) {
  ASSERT_EQ(sys->CreateObject(root, &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
  ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, root), 0);
  ASSERT_EQ(sys->CreateObjectDone(task), 0);
  // The listener hears the requests sent on the task, after the task has handled them.
  ASSERT_EQ(sys->RegisterMessageHandler(listener_, ot::antispam::kMsgCheckTrafficMessage, 1, task,
                                        0, 0, 0, 0),
            0);
  // Applied while the task is not yet running, so the first start already registers by these
  // settings.
  ASSERT_EQ(SetSettings(settings), 0);
}

tERROR TrafficTest::SetState(tDWORD state) {
  return host.CallMethod(task, 3, state);
}

tERROR TrafficTest::SetSettings(const cAntispamSettings& settings) {
  return host.CallMethod(task, 0, static_cast<const cSerializable*>(&settings));
}

// The listener is taken off while the task handle is still valid. The handle is cleared even if
// the close fails, so TearDown does not try a second time.
tERROR TrafficTest::CloseTask() {
  sys->UnregisterMessageHandler(listener_, ot::antispam::kMsgCheckTrafficMessage, task);
  const tERROR err = sys->CloseObject(task);
  task = nullptr;
  return err;
}

std::vector<SeenRequest> TrafficTest::Seen() {
  // OnRequest appends on the thread of the delivery, so the list is copied under the lock.
  std::lock_guard lock(seen_mutex_);
  return seen_;
}

std::vector<host::TraceLine> TrafficTest::TracesAt(tDWORD level) const {
  std::vector<host::TraceLine> lines;
  for (const auto& line : Traces())
    if (line.level == level) lines.push_back(line);
  return lines;
}

std::string TrafficTest::Message() {
  // Binary mode keeps the line ends as they are in the file; Marked looks for CR LF.
  std::ifstream file(AS_SOURCE_DIR "/tests/fixtures/traffic/watch_offer.eml", std::ios::binary);
  EXPECT_TRUE(file.good());
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Needs both the added header and the changed subject. The leading CR LF ties each to the start of
// a line.
bool TrafficTest::Marked(const std::string& bytes) {
  return bytes.find("\r\nX-SpamFlt-Status: Spam\r\n") != std::string::npos &&
         bytes.find("\r\nSubject: [!! SPAM]  Last chance") != std::string::npos;
}

tERROR TS_CALL TrafficTest::OnRequest(hOBJECT, tDWORD msg_class, tDWORD msg_id, hOBJECT,
                                      hOBJECT ctx, hOBJECT, void* buffer, tDWORD* size) {
  if (msg_class != ot::antispam::kMsgCheckTrafficMessage || !g_test || !ctx) return 0;
  host::Host& h = g_test->host;
  const tHostServices* s = ctx->sys;
  auto number = [&](const char* name) { return s->GetNumber(ctx, *h.CustomPropertyId(name)); };
  SeenRequest seen{};
  seen.msg_id = msg_id;
  seen.is_params_record =
      size == TS_MSG_RECORD &&
      as::records::RecordCast<cMCProcessParams>(static_cast<cSerializable*>(buffer)) != nullptr;
  seen.iid = s->GetNumber(ctx, ts::pgINTERFACE_ID);
  seen.pid = s->GetNumber(ctx, ts::pgPLUGIN_ID);
  seen.origin = s->GetNumber(ctx, ts::pgOBJECT_ORIGIN);
  seen.incoming = s->GetBool(ctx, *h.CustomPropertyId("MESSAGE_IS_INCOMING"));
  seen.os_pid = number("MAILMESSAGE_OS_PID");
  seen.mailer_pid = number("MAILER_PID");
  seen.mailer_tid = number("MAILER_TID");
  seen.check_only = number("MESSAGE_CHECK_ONLY");
  seen.protocol_type = number("PROTOCOL_TYPE");
  // Locked only for the append, after the calls into the host are done.
  std::lock_guard lock(g_test->seen_mutex_);
  g_test->seen_.push_back(seen);
  return 0;
}

}  // namespace traffic_test
