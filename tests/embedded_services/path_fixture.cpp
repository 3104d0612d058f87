/*
 * Runs whole messages through a real antispam task and hands each test the report that comes back.
 * SetUp loads the plugin, registers a listener class and builds the scripted engine service and
 * the embedded services over a fresh data folder. StartTask then makes a running task and
 * subscribes the listener to its reports, so it has to come before Check, which sends one message
 * and reads the answer. The report reaches the static OnReport, which finds the fixture through
 * g_test and appends to reports_ under reports_mutex_.
 */
#include "tests/embedded_services/path_fixture.h"

#include <fstream>
#include <sstream>

#include "host/components/message_stream.h"
#include "plugin/frame/entry.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/task/task.h"

namespace embedded_test {
namespace {

constexpr tIID kListenerIid = 7421;
constexpr tPID kListenerPid = 7422;

// OnReport is static and is handed no fixture, so the running one is kept here. It is set first
// thing in SetUp and cleared in TearDown; while it is null, reports are dropped.
EmbeddedPathTest* g_test = nullptr;

}  // namespace

void PrintTo(const Entry& e, std::ostream* os) {
  *os << "(" << e.kind << ", " << e.value << ")";
}

bool Report::Has(Entry entry) const {
  // Kind and value must both match, through Entry's defaulted equality.
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

bool Report::HasKind(int32_t kind) const {
  return std::any_of(entries.begin(), entries.end(),
                     [kind](const Entry& e) { return e.kind == kind; });
}

void EmbeddedPathTest::SetUp() {
  g_test = this;
  ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
  // Static storage keeps the table valid after SetUp returns, and the empty initializer leaves
  // every slot but the message one null.
  static tFuncPtr callbacks[ts::kCallbackCount] = {};
  callbacks[ts::kCbMessage] = reinterpret_cast<tFuncPtr>(&OnReport);
  ASSERT_EQ(sys->RegisterClass(root, kListenerIid, kListenerPid, 0, 1, 0, callbacks,
                               ts::kCallbackCount, nullptr, 0, nullptr, 0, 0, 0),
            0);
  ASSERT_EQ(sys->CreateObjectQuick(root, &listener_, kListenerIid, kListenerPid, 0), 0);

  service = std::make_unique<test_support::ScriptedEngineService>(host);
  test_support::EngineAnswer answer;
  answer.status = 0;  // not spam
  answer.own_text = true;
  answer.own_urls = true;
  service->SetDefaultAnswer(answer);

  data_dir = std::filesystem::path(::testing::TempDir()) /
             ("as_embedded_" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  // A run that was cut short may have left this folder behind, and its files would leak into the
  // test.
  std::filesystem::remove_all(data_dir);
  std::filesystem::create_directories(data_dir / "urls");
  // The temporary stream is closed at the end of the statement, so the list is complete on disk
  // before the services are built over the folder.
  std::ofstream(data_dir / "urls" / "malicious.list") << kUserListedHost << "\n";
  services = std::make_unique<embedded::EmbeddedServices>(
      host, std::filesystem::path(AS_SOURCE_DIR) / "bases", data_dir);
  // The reports carry the host's time; it stands still so that they compare whole.
  host.faults().fixed_time = test_support::kHostTime;
}

// GoogleTest calls this even when an ASSERT stopped SetUp early, hence the null checks. The checks
// here are EXPECTs, so a failure doesn't skip the rest of the cleanup.
void EmbeddedPathTest::TearDown() {
  for (hOBJECT m : messages_)
    if (host.IsObject(m)) sys->CloseObject(m);
  // The task goes before the counts below are read: whatever it releases on closing must not show
  // up as a leak.
  if (task) {
    EXPECT_EQ(sys->CloseObject(task), 0);
  }
  if (service) {
    EXPECT_EQ(service->OpenSessions(), 0u) << "sessions left open";
    EXPECT_EQ(service->LiveObjects(), 0u) << "MIME information or streams left open";
  }
  if (services) {
    EXPECT_EQ(services->Proxies().References(), 0u) << "proxy factory kept";
    EXPECT_EQ(services->Phishing().Factory().References(), 0u) << "anti-phishing service kept";
  }
  services.reset();
  service.reset();
  if (listener_) sys->CloseObject(listener_);
  std::filesystem::remove_all(data_dir);
  g_test = nullptr;
  FrameTest::TearDown();
}

void EmbeddedPathTest::StartTask(const cAntispamSettings& settings) {
  if (task) {
    // The host keeps a handler registered for a sender after the sender is gone.
    sys->UnregisterMessageHandler(listener_, ot::antispam::kMsgReport, task);
    ASSERT_EQ(sys->CloseObject(task), 0);
    task = nullptr;
  }
  ASSERT_EQ(sys->CreateObject(root, &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
  ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, root), 0);
  ASSERT_EQ(sys->CreateObjectDone(task), 0);
  // The listener is subscribed before the task is set running, so no report can be sent ahead of
  // it.
  ASSERT_EQ(sys->RegisterMessageHandler(listener_, ot::antispam::kMsgReport, 1, task, 0, 0, 0, 0),
            0);
  ASSERT_EQ(host.CallMethod(task, 0, static_cast<const cSerializable*>(&settings)), 0);
  ASSERT_EQ(host.CallMethod(task, 3, ot::antispam::kTaskStateRunning), 0);
}

std::string Fixture(const std::string& name) {
  // Binary mode keeps the line endings as they are in the file. A missing file reads as empty and
  // fails the expectation below.
  std::ifstream in(std::string(AS_SOURCE_DIR) + "/tests/fixtures/embedded_services/" + name,
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << name;
  return bytes.str();
}

Report EmbeddedPathTest::Check(const std::string& name) {
  hOBJECT message = nullptr;
  EXPECT_EQ(host::MessageStream::Create(host, root, Fixture(name), &message), 0);
  if (!message) return {};
  messages_.push_back(message);
  sys->SetBool(message, *host.CustomPropertyId("MESSAGE_IS_INCOMING"), 1);
  sys->SetNumber(message, *host.CustomPropertyId("MESSAGE_CHECK_ONLY"), 0);
  sys->SetNumber(message, *host.CustomPropertyId("MAILER_PID"), kMailerPid);
  {
    // The lock ends with this block because OnReport takes the same non-recursive mutex; holding
    // it across SendMsg could deadlock.
    std::lock_guard lock(reports_mutex_);
    reports_.clear();
  }
  host.ClearMessages();
  host.ClearTraces();
  cMCProcessParams params;
  EXPECT_EQ(
      sys->SendMsg(message, ot::antispam::kMsgCheckMessage, 1, message, &params, TS_MSG_RECORD), 0);
  std::lock_guard lock(reports_mutex_);
  EXPECT_EQ(reports_.size(), 1u) << name;
  // Without a report the caller gets a default one, whose verdict is -1.
  return reports_.empty() ? Report{} : reports_.back();
}

std::vector<test_support::LoggedReport> EmbeddedPathTest::UrlReports() const {
  std::vector<test_support::LoggedReport> reports;
  for (const host::SentMessage& m : host.Messages())
    if (m.msg_class == ts::kMsgClassReportDetected || m.msg_class == ts::kMsgClassReportLookedUp ||
        m.msg_class == ts::kMsgClassReportNotDetected ||
        m.msg_class == ts::kMsgClassThreatsListUpdate)
      reports.push_back(test_support::Decode(m));
  return reports;
}

bool EmbeddedPathTest::Traced(const std::string& text) const {
  for (const host::TraceLine& line : Traces())
    if (line.text.find(text) != std::string::npos) return true;
  return false;
}

tERROR TS_CALL EmbeddedPathTest::OnReport(hOBJECT, tDWORD msg_class, tDWORD, hOBJECT, hOBJECT,
                                          hOBJECT, void* buffer, tDWORD* size) {
  // The size argument doubles as a marker: the buffer is treated as a cSerializable just when it
  // equals TS_MSG_RECORD, so this test must precede the cast.
  if (msg_class != ot::antispam::kMsgReport || size != TS_MSG_RECORD || !g_test) return 0;
  auto* record =
      as::records::RecordCast<cAntispamStatisticsEx>(static_cast<cSerializable*>(buffer));
  if (!record) return 0;
  Report report;
  report.verdict = record->ReportVerdict;
  report.reason = record->Reason;
  report.rating = record->Rating;
  for (const cAntispamVerdict& v : record->Verdicts)
    report.entries.push_back({v.CheckKind, v.VerdictValue});
  std::lock_guard lock(g_test->reports_mutex_);
  g_test->reports_.push_back(std::move(report));
  return 0;
}

}  // namespace embedded_test
