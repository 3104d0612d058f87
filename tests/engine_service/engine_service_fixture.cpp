/*
 * Drives single messages through the plug-in's task and gathers what came of each: the report the
 * listener receives and the status lines written into the message. The rule base is compiled once
 * and shared; SetUp copies it into a data folder of the test's own, installs the service on that
 * folder and registers the listener. The task starts lazily, at the first call that needs it, so a
 * test can still change `settings` until then. Check, Ban and Unban go through the task, while
 * Learn and Unlearn call the service directly. TearDown closes everything in dependency order and
 * then counts what is left.
 */
#include "tests/engine_service/engine_service_fixture.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "host/base/unicode.h"
#include "host/components/message_stream.h"
#include "host/components/process_info.h"
#include "host/yra/updater.h"
#include "plugin/frame/entry.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/records/requests.h"
#include "plugin/records/task_settings_per_user.h"
#include "plugin/task/task.h"
#include "sdk/qivflt/engine_options.h"
#include "services/engine/rules/rule_base.h"

namespace engine_service_test {
namespace {

constexpr tIID kListenerIid = 7401;
constexpr tPID kListenerPid = 7402;
constexpr tDWORD kMailerPid = 4242;

// Where OnReport writes. It is null outside Check, so a report that arrives at another time, or on
// another thread, is ignored.
thread_local Outcome* t_outcome = nullptr;

// Builds a path without creating the folder. The process id keeps parallel test programs apart and
// the counter keeps tests of one program apart: process 812 may get
// engine-service-test-812-scratch-3.
std::filesystem::path TempFolder(const std::string& name) {
  static std::atomic<int> counter{0};
  return std::filesystem::temp_directory_path() /
         ("engine-service-test-" + std::to_string(::getpid()) + "-" + name + "-" +
          std::to_string(counter++));
}

// The X-QIVFlt-Status lines of a marked message, continuation lines joined to their field.
std::vector<std::string> StatusLines(const std::string& message) {
  static constexpr std::string_view kName = "X-QIVFlt-Status:";
  std::vector<std::string> lines;
  bool in_status = false;
  for (size_t pos = 0; pos < message.size();) {
    size_t end = message.find('\n', pos);
    if (end == std::string::npos) end = message.size();
    std::string_view line(message.data() + pos, end - pos);
    // When the last line has no LF, `end` is the message size, so this steps past it and ends the
    // loop.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The empty line closes the header, so a body that quotes the field adds nothing.
    if (line.empty()) break;
    // `in_status` is set only when a line was added, so `lines.back()` exists here. The fold's
    // leading blank stays in the joined text.
    if (in_status && (line[0] == ' ' || line[0] == '\t')) {
      lines.back() += line;
      continue;
    }
    in_status = line.starts_with(kName);
    // Drops the name, its colon and the one blank after it: "X-QIVFlt-Status: not spam 3%" becomes
    // "not spam 3%".
    if (in_status) lines.emplace_back(line.substr(kName.size() + 1));
  }
  return lines;
}

}  // namespace

// Empty until the first suite is set up; that is also how the cleanup knows whether there is a
// folder to remove.
std::filesystem::path EngineServiceTest::compiled_;

bool Outcome::Has(int32_t kind, int32_t value) const {
  for (const Entry& e : entries)
    if (e.kind == kind && e.value == value) return true;
  return false;
}

bool Outcome::HasKind(int32_t kind) const {
  for (const Entry& e : entries)
    if (e.kind == kind) return true;
  return false;
}

bool Outcome::Says(std::string_view text) const {
  for (const std::string& line : status)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string Outcome::Status() const {
  std::string all;
  for (const std::string& line : status) all += "\n  " + line;
  return all;
}

std::string Mail(const std::vector<std::string>& fields, const std::string& body) {
  // Compares case-sensitively and wants the colon right after the name, so "Subject-X: a" does not
  // suppress the default Subject, and neither does "subject: a".
  const auto given = [&](std::string_view name) {
    for (const std::string& f : fields)
      if (f.size() > name.size() && f.compare(0, name.size(), name) == 0 && f[name.size()] == ':')
        return true;
    return false;
  };
  std::string message;
  for (const std::string& f : fields) message += f + "\r\n";
  const std::pair<const char*, const char*> defaults[] = {
      {"From", "Alice Jones <alice@example.com>"},
      {"To", "Bob Smith <bob@example.org>"},
      {"Subject", "Notes from the meeting"},
      {"Date", "Mon, 21 Dec 2026 10:00:00 +0000"},
      {"Message-ID", "<a1b2c3@mail.example.com>"},
      {"MIME-Version", "1.0"},
      {"Content-Type", "text/plain; charset=us-ascii"},
  };
  for (const auto& [name, value] : defaults)
    if (!given(name)) message += std::string(name) + ": " + value + "\r\n";
  message += "\r\n";
  // Gives each body line CR LF whatever ending it had: "a\nb" and "a\r\nb\n" both become
  // "a\r\nb\r\n". A final LF adds no extra empty line, and an empty body leaves just the header
  // and its separator.
  for (size_t pos = 0; pos < body.size();) {
    size_t end = body.find('\n', pos);
    if (end == std::string::npos) end = body.size();
    std::string_view line(body.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    message.append(line);
    message += "\r\n";
    pos = end + 1;
  }
  return message;
}

std::string PlainLetter() {
  return Mail({},
              "Hi Bob,\n\nshall we meet at noon near the station? I can bring the notes\n"
              "from the last meeting and the plan for the garden.\n\nAlice\n");
}

// The rule base compiled once for the whole program (a compile takes a second or two) and
// removed at its end.
class CompiledBase : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    if (!EngineServiceTest::compiled_.empty())
      std::filesystem::remove_all(EngineServiceTest::compiled_, ec);
  }
};
// Registered during static initialisation because googletest needs its environments before the
// tests run. The framework owns the object and deletes it.
[[maybe_unused]] const auto* const g_compiled_base =
    ::testing::AddGlobalTestEnvironment(new CompiledBase);

void EngineServiceTest::SetUpTestSuite() {
  // Each test suite built on the fixture calls this; all but the first return here.
  if (!compiled_.empty()) return;
  // Set before the compile, so that the folder is removed at the end even if the compile fails.
  compiled_ = TempFolder("compiled");
  std::filesystem::create_directories(compiled_);
  as::engine::rules::RuleBase base;
  const auto report = base.Compile(Bases() / "rules", compiled_);
  ASSERT_TRUE(report.ok) << as::engine::rules::FormatErrors(report.errors);
}

void EngineServiceTest::SetUp() {
  ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
  scratch_ = TempFolder("scratch");
  data = scratch_ / "data";
  std::filesystem::create_directories(data);
  const std::string compiled(as::engine::rules::kCompiledRulesFile);
  // The compiled rules must lie in the data folder before the service is installed, since its
  // engine loads them from there. Each test has its own copy, so one that compiles anew leaves the
  // shared one alone.
  std::filesystem::copy_file(compiled_ / compiled, data / compiled);
  Reinstall(Bases());

  // Static, so the table outlives this call whatever the registration keeps of it. Slots other
  // than the message callback stay null.
  static tFuncPtr callbacks[ts::kCallbackCount] = {};
  callbacks[ts::kCbMessage] = reinterpret_cast<tFuncPtr>(&OnReport);
  ASSERT_EQ(sys->RegisterClass(root, kListenerIid, kListenerPid, 0, 1, 0, callbacks,
                               ts::kCallbackCount, nullptr, 0, nullptr, 0, 0, 0),
            0);
  ASSERT_EQ(sys->CreateObjectQuick(root, &listener_, kListenerIid, kListenerPid, 0), 0);
  User();  // the entry the checks choose exists from the start
  // The mail client's process runs as the user whose settings the tests fill; the task's
  // local-base requests name that user in their reports.
  host::ProcessInfoClass::Of(host)->SetUserName(kMailerPid, u"Default");
}

void EngineServiceTest::Reinstall(const std::filesystem::path& bases) {
  // The old service goes first, so that two never work on the same data folder.
  service.reset();
  std::string error;
  service = engine::service::InstallEngineService(host, bases, data, error);
  ASSERT_TRUE(service) << error;
}

void EngineServiceTest::TearDown() {
  // Messages, task and listener are closed before the service is looked at: the counts below must
  // be zero only once nobody uses it. A message may be gone already, hence the IsObject test.
  for (hOBJECT m : messages_)
    if (host.IsObject(m)) sys->CloseObject(m);
  if (task) {
    EXPECT_EQ(sys->CloseObject(task), 0);
  }
  if (listener_) sys->CloseObject(listener_);
  if (service) {
    EXPECT_EQ(service->OpenSessions(), 0u) << "sessions left open";
    EXPECT_EQ(service->LiveObjects(), 0u) << "MIME information or streams left open";
  }
  EXPECT_EQ(host.Broker().Outstanding(qivflt::kServiceName), 0u) << "service references kept";
  service.reset();
  settings.reset();  // its host memory is counted by the frame's check
  std::error_code ec;
  std::filesystem::remove_all(scratch_, ec);
  FrameTest::TearDown();
}

std::filesystem::path EngineServiceTest::Scratch(const std::string& name) {
  const std::filesystem::path folder = scratch_ / name;
  std::filesystem::create_directories(folder);
  return folder;
}

// Returns a reference into `settings`, so rules are edited in place. A missing entry throws, as
// there is no null to return.
cAsBwList& EngineServiceTest::User() {
  as::HostString name;
  as::StrAssign(name, u"Default");
  cTaskSettingsPerUserItem* item = FindUserSettings(*settings, name, true);
  cAsBwList* list = item ? item->Settings.As<cAsBwList>() : nullptr;
  if (!list) throw std::logic_error("no per-user settings");
  return *list;
}

void EngineServiceTest::StartTask() {
  ASSERT_EQ(sys->CreateObject(root, &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
  // The owner is set between the creation and CreateObjectDone, while the task is still being
  // built.
  ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, root), 0);
  ASSERT_EQ(sys->CreateObjectDone(task), 0);
  // A task made again at the address of a closed one finds the listener still subscribed.
  const tERROR subscribed =
      sys->RegisterMessageHandler(listener_, ot::antispam::kMsgReport, 1, task, 0, 0, 0, 0);
  ASSERT_TRUE(subscribed == 0 || subscribed == ts::errAlreadyExists) << subscribed;
  // The listener is subscribed by now, so no report of the running task is missed. The settings
  // are handed over before the state changes to running.
  ASSERT_EQ(host.CallMethod(task, 0, static_cast<const cSerializable*>(settings.get())), 0);
  ASSERT_EQ(host.CallMethod(task, 3, ot::antispam::kTaskStateRunning), 0);
}

hOBJECT EngineServiceTest::NewMessage(const std::string& bytes) {
  hOBJECT message = nullptr;
  EXPECT_EQ(host::MessageStream::Create(host, root, bytes, &message), 0);
  // The fixture keeps the handle and closes it in TearDown, so callers do not close their
  // messages.
  messages_.push_back(message);
  sys->SetBool(message, *host.CustomPropertyId("MESSAGE_IS_INCOMING"), 1);
  sys->SetNumber(message, *host.CustomPropertyId("MESSAGE_CHECK_ONLY"), 0);
  // Ties the message to the process whose user name SetUp made "Default", the user whose lists
  // User() edits.
  sys->SetNumber(message, *host.CustomPropertyId("MAILER_PID"), kMailerPid);
  return message;
}

Outcome EngineServiceTest::Check(const std::string& bytes) {
  if (!task) StartTask();
  Outcome outcome;
  hOBJECT message = NewMessage(bytes);
  cMCProcessParams params;
  // Points at a local variable, so it is set just for the send. The report has to arrive inside
  // SendMsg; a later one would be dropped.
  t_outcome = &outcome;
  const tERROR err =
      sys->SendMsg(message, ot::antispam::kMsgCheckMessage, 1, message, &params, TS_MSG_RECORD);
  t_outcome = nullptr;
  // Negative codes are failures; zero and positive ones pass.
  EXPECT_GE(err, 0);
  // Without flushed bytes `status` stays empty, so tests check that before they take its first
  // line.
  if (const std::optional<std::string> marked = host::MessageStream::Of(message)->Flushed())
    outcome.status = StatusLines(*marked);
  return outcome;
}

tERROR TS_CALL EngineServiceTest::OnReport(hOBJECT, tDWORD msg_class, tDWORD, hOBJECT, hOBJECT,
                                           hOBJECT, void* buffer, tDWORD* size) {
  // `size` is compared as a marker and not read as a length: TS_MSG_RECORD says that the buffer
  // points to a record.
  if (msg_class != ot::antispam::kMsgReport || size != TS_MSG_RECORD || !t_outcome) return 0;
  auto* report =
      as::records::RecordCast<cAntispamStatisticsEx>(static_cast<cSerializable*>(buffer));
  if (!report) return 0;
  t_outcome->reported = true;
  t_outcome->verdict = report->ReportVerdict;
  t_outcome->reason = report->Reason;
  // Should one check report twice, the last report replaces the earlier one. Details are converted
  // into strings of the outcome's own, which outlive the record.
  t_outcome->entries.clear();
  for (const cAntispamVerdict& v : report->Verdicts)
    t_outcome->entries.push_back({v.CheckKind, v.VerdictValue, host::Utf16ToUtf8(v.Detail.view())});
  return 0;
}

tERROR EngineServiceTest::Learn(const std::string& bytes, bool spam) {
  hOBJECT message = NewMessage(bytes);
  // The slot is looked up on the service object and then called with that same object. No task is
  // needed, so learning does not fix the settings yet.
  return qivflt::LearnMessageOf(service->Object())(service->Object(), message, spam ? 1 : 0);
}

tERROR EngineServiceTest::Unlearn(const std::string& bytes) {
  hOBJECT message = NewMessage(bytes);
  return qivflt::UnlearnMessageOf(service->Object())(service->Object(), message);
}

tERROR EngineServiceTest::Ban(const std::string& bytes, tQWORD& id) {
  if (!task) StartTask();
  const hOBJECT message = NewMessage(bytes);
  cAntispamLocalDbRequest request;
  request.Request = cAntispamLocalDbRequest::kBan;
  const tERROR err =
      sys->SendMsg(message, ot::antispam::kMsgLocalDbRequest, 0, message, &request, TS_MSG_RECORD);
  id = request.LocalDbId;
  // A success that brings no identifier becomes an error, so a test that compares the result with
  // 0 also learns that `id` is usable.
  return ts::Succeeded(err) && id == cAntispamLocalDbRequest::kNoId ? ts::errUnexpected : err;
}

tERROR EngineServiceTest::Unban(tQWORD id) {
  if (!task) StartTask();
  cAntispamLocalDbRequest request;
  request.Request = cAntispamLocalDbRequest::kUnban;
  request.LocalDbId = id;
  // Sent to the root with no message object, since the identifier alone names the entry.
  return sys->SendMsg(root, ot::antispam::kMsgLocalDbRequest, 0, nullptr, &request, TS_MSG_RECORD);
}

int32_t EngineServiceTest::CompileBases() {
  if (!task) StartTask();
  updater::UpdateInfo info;
  info.component = u"DEV5";
  // Blocks until the answers are in. The first one is returned, or 0 if nobody answered.
  const host::Updater::Answers answers = host.Updater().RaiseCheckInstalledComponent(info).get();
  return answers.empty() ? 0 : answers.front();
}

}  // namespace engine_service_test
