/*
 * Sets up the plug-in in a test host, with a replaceable engine behind it and a listener for its
 * reports. A test starts the task, opens messages and sends requests to them; the engine answers
 * from the script, and the reports come back through OnReport into lists guarded by a mutex. The
 * engine factory and the listener callback are plain functions, so they reach the running test
 * through two global pointers, which allows one live fixture at a time. The helpers at the end
 * take raw messages apart, to compare what a check wrote with what it was given.
 */
#include "tests/integration/integration_fixture.h"

#include <fstream>
#include <sstream>

#include "plugin/frame/entry.h"
#include "plugin/frame/host_string.h"
#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/local_db_report.h"
#include "plugin/records/train_params.h"
#include "plugin/task/task.h"

namespace integration_test {
namespace {

constexpr tIID kListenerIid = 7201;
constexpr tPID kListenerPid = 7202;

// Set by the fixture's constructor and cleared by its destructor. The engine code uses g_script
// without a null check, so no engine may be called after the fixture is gone.
EngineScript* g_script = nullptr;
IntegrationTest* g_test = nullptr;

class ScriptedEngine : public antispam_impl::CAntispamFilter {
 public:
  tERROR Init(tDWORD, const antispam_impl::EngineInitData* data) override {
    const tDWORD refused = g_script->refused_spam_level;
    // A refused level of 0 switches the refusal off. With 13, settings with SpamLevelHigh 13 fail
    // and settings with 90 pass.
    return refused && data->Settings->SpamLevelHigh == refused ? ts::errNotFound : ts::kOk;
  }
  tERROR GetStatistics(cAntispamStatistics*) override { return ts::kOk; }
  tERROR Process(CAntispamCaller::CObjectToCheck*, antispam_impl::CheckResult* result, tDWORD,
                 cAntispamStatisticsEx* statistics) override {
    ++g_script->checks;
    result->Rating = g_script->rating;
    for (const auto& text : g_script->status_texts) result->StatusTexts.Append(text);
    // The caller may pass no statistics; the rating is delivered in any case.
    if (statistics) statistics->Reason = g_script->reason;
    return ts::kOk;
  }
  tERROR Train(CAntispamCaller::CObjectToCheck*, TrainParams_t* request, tDWORD,
               cAntispamStatisticsEx*) override {
    std::lock_guard lock(g_script->mutex);
    // INT32_MIN records a call that came without a request, so that it cannot be mistaken for an
    // ordinary action.
    g_script->trained.push_back(request ? request->Action : INT32_MIN);
    return ts::kOk;
  }
  tDWORD AddressListsChanged() override { return 0; }
};

std::shared_ptr<antispam_impl::CAntispamFilter> MakeEngine() {
  // Counts engines of both kinds. The choice between them is made at this moment, so real_engine
  // has to be set before the plug-in asks for its engine.
  ++g_script->made;
  if (g_script->real_engine) return antispam_impl::MakeZTAntispamFilter();
  return std::make_shared<ScriptedEngine>();
}

std::u16string Text(const tHostString& str) {
  return std::u16string(as::StrView(str));
}

}  // namespace

IntegrationTest::IntegrationTest() : factory_(&MakeEngine) {
  g_script = &script;
  g_test = this;
}

IntegrationTest::~IntegrationTest() {
  g_script = nullptr;
  g_test = nullptr;
}

void IntegrationTest::SetUp() {
  ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
  // The listener is an object of a class of its own, as another component of the product.
  static tFuncPtr callbacks[ts::kCallbackCount] = {};
  // Only the message slot is filled; the others stay null because a static array is
  // zero-initialized.
  callbacks[ts::kCbMessage] = reinterpret_cast<tFuncPtr>(&OnReport);
  ASSERT_EQ(sys->RegisterClass(root, kListenerIid, kListenerPid, 0, 1, 0, callbacks,
                               ts::kCallbackCount, nullptr, 0, nullptr, 0, 0, 0),
            0);
  ASSERT_EQ(sys->CreateObjectQuick(root, &listener_, kListenerIid, kListenerPid, 0), 0);
}

void IntegrationTest::TearDown() {
  // A test may have closed some of its messages itself, so each handle is first looked up in the
  // host.
  for (hOBJECT m : messages_)
    if (host.IsObject(m)) sys->CloseObject(m);
  if (task) {
    EXPECT_EQ(sys->CloseObject(task), 0);
  }
  if (listener_) sys->CloseObject(listener_);
  if (service) {
    // Sessions are counted only after the task has been closed, since an engine still in use could
    // rightly hold some.
    EXPECT_EQ(service->OpenSessions(), 0u) << "engine sessions left open";
    service.reset();
  }
  frame_test::FrameTest::TearDown();
}

void IntegrationTest::StopTask() {
  // Undoes the registrations made by StartTask while the task handle is still valid.
  for (tDWORD msg_class : {ot::antispam::kMsgReport, ot::antispam::kMsgLocalDbReport})
    sys->UnregisterMessageHandler(listener_, msg_class, task);
  EXPECT_EQ(sys->CloseObject(task), 0);
  // Cleared so that TearDown does not close the task a second time.
  task = nullptr;
  service.reset();
}

void IntegrationTest::UseRealEngine() {
  // The service has to be there before the real engine is made, so this is called ahead of
  // StartTask.
  service = std::make_unique<test_support::ScriptedEngineService>(host);
  script.real_engine = true;
}

// Without a message the request goes to the root object and carries a null message. The plug-in
// fills the caller's report through the pointer in the request, which lives only for this call.
tERROR IntegrationTest::Train(hOBJECT message, int32_t action, cAntispamStatisticsEx& report) {
  cAntispamTrainRequest request;
  request.Action = action;
  request.MailerPid = 4242;
  request.Report = &report;
  return sys->SendMsg(message ? message : root, ot::antispam::kMsgTrainMessage, 0, message,
                      &request, TS_MSG_RECORD);
}

CAntispamFilter& IntegrationTest::Filter() {
  auto* manager = as::cObjectImpl::FromHandle<ot::antispam::CTask>(task)->filter_manager();
  // The empty callback has the manager go through its normal way of obtaining the filter, before
  // the filter object is read on the next line. The task must already be running.
  manager->WithFilter([](iAntispamFilter*) { return ts::kOk; });
  return *as::cObjectImpl::FromHandle<CAntispamFilter>(manager->filter_object());
}

tERROR IntegrationTest::LocalDbRequest(hOBJECT message, cAntispamLocalDbRequest& request) {
  return sys->SendMsg(message ? message : root, ot::antispam::kMsgLocalDbRequest, 0, message,
                      &request, TS_MSG_RECORD);
}

std::vector<LocalDbReport> IntegrationTest::LocalDbReports() {
  // Returns a copy taken under the lock, so the caller can examine it while further reports
  // arrive.
  std::lock_guard lock(reports_mutex_);
  return local_db_reports_;
}

size_t IntegrationTest::MessagesSent(hOBJECT object, tDWORD msg_class) const {
  size_t n = 0;
  for (const host::SentMessage& m : host.Messages())
    n += m.object == object && m.msg_class == msg_class;
  return n;
}

// The order matters: the owner is set before the object is completed, the listener is registered
// before anything can be reported, and the settings are in place before the task is put into the
// running state. A failed ASSERT leaves only this function, so the calling test goes on with a
// half-started task.
void IntegrationTest::StartTask(const cAntispamSettings& settings) {
  ASSERT_EQ(sys->CreateObject(root, &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
  ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, root), 0);
  ASSERT_EQ(sys->CreateObjectDone(task), 0);
  for (tDWORD msg_class : {ot::antispam::kMsgReport, ot::antispam::kMsgLocalDbReport})
    ASSERT_EQ(sys->RegisterMessageHandler(listener_, msg_class, 1, task, 0, 0, 0, 0), 0);
  ASSERT_EQ(host.CallMethod(task, 0, static_cast<const cSerializable*>(&settings)), 0);
  ASSERT_EQ(host.CallMethod(task, 3, ot::antispam::kTaskStateRunning), 0);
}

std::string IntegrationTest::Fixture(const std::string& name) {
  std::ifstream in(std::string(AS_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // A missing file also ends up here, as empty text, and is reported by name.
  EXPECT_FALSE(bytes.str().empty()) << name;
  return bytes.str();
}

hOBJECT IntegrationTest::OpenMessage(const std::string& fixture, bool incoming, tDWORD check_only) {
  hOBJECT message = nullptr;
  EXPECT_EQ(host::MessageStream::Create(host, root, Fixture(fixture), &message), 0);
  // Recorded for TearDown, so a test need not close the message.
  messages_.push_back(message);
  // The property ids are looked up by name and dereferenced at once, so these names must have been
  // registered with the host by now.
  sys->SetBool(message, *host.CustomPropertyId("MESSAGE_IS_INCOMING"), incoming);
  sys->SetNumber(message, *host.CustomPropertyId("MESSAGE_CHECK_ONLY"), check_only);
  sys->SetNumber(message, *host.CustomPropertyId("MAILER_PID"), 4242);
  return message;
}

tERROR IntegrationTest::Check(hOBJECT message, cMCProcessParams& params, tDWORD kind) {
  return sys->SendMsg(message, ot::antispam::kMsgCheckMessage, kind, message, &params,
                      TS_MSG_RECORD);
}

std::vector<Report> IntegrationTest::Reports() {
  std::lock_guard lock(reports_mutex_);
  return reports_;
}

tERROR TS_CALL IntegrationTest::OnReport(hOBJECT, tDWORD msg_class, tDWORD, hOBJECT, hOBJECT,
                                         hOBJECT, void* buffer, tDWORD* size) {
  // For records, size is not a pointer to a length but the marker TS_MSG_RECORD. Other messages
  // are acknowledged and ignored.
  if (size != TS_MSG_RECORD || !g_test) return 0;
  auto* record = static_cast<cSerializable*>(buffer);
  if (msg_class == ot::antispam::kMsgLocalDbReport) {
    auto* r = as::records::RecordCast<cAntispamLocalDbReport>(record);
    if (!r) return 0;
    // The buffer may have no data, and a std::string must not be built from a null pointer, hence
    // the test further down.
    const auto* mime = static_cast<const char*>(r->ReportMime.data());
    std::lock_guard lock(g_test->reports_mutex_);
    g_test->local_db_reports_.push_back(
        {r->ReportPid, Text(r->ReportUser), Text(r->ReportName), Text(r->ReportFrom),
         Text(r->ReportSubject), Text(r->ReportInfo),
         mime ? std::string(mime, r->ReportMime.size()) : std::string(), r->LocalDbId, r->Request});
    return 0;
  }
  auto* report = as::records::RecordCast<cAntispamStatisticsEx>(record);
  if (msg_class != ot::antispam::kMsgReport || !report) return 0;
  // Checks can run on several threads, and their reports may arrive at the same time.
  std::lock_guard lock(g_test->reports_mutex_);
  g_test->reports_.push_back({report->ReportVerdict, report->Reason, report->IsTrainingReport,
                              report->Rating, std::u16string(report->Subject.view())});
  return 0;
}

namespace {
// Lines with their own line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line end is kept as it is: "a\nb" gives "a\n" and "b". No line is ever
    // empty, which lets WithoutHeaders look at line[0].
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The colon must follow the name directly, so "Subject" does not match "Subject-X: 1". The
// comparison is case-sensitive.
bool IsHeader(const std::string& line, const std::string& name) {
  return line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
         line[name.size()] == ':';
}
}  // namespace

std::string WithoutHeaders(const std::string& message, const std::vector<std::string>& names) {
  std::string out;
  bool in_headers = true;
  bool dropping = false;
  for (const std::string& line : Lines(message)) {
    // Body lines are always kept, even one that looks like a header to be removed.
    if (in_headers && (line == "\r\n" || line == "\n")) in_headers = false;
    // Continuation lines go with their header: removing Subject from "Subject: a\r\n b\r\nTo:
    // c\r\n" leaves "To: c\r\n".
    if (in_headers && dropping && (line[0] == ' ' || line[0] == '\t')) continue;
    dropping = false;
    if (in_headers)
      for (const std::string& name : names)
        if (IsHeader(line, name)) dropping = true;
    if (!dropping) out += line;
  }
  return out;
}

// Gives the first match among the headers, and of a folded header just its first line. No value
// means the header is absent, while an empty string means it is there without text.
std::optional<std::string> HeaderValue(const std::string& message, const std::string& name) {
  for (const std::string& line : Lines(message)) {
    if (line == "\r\n" || line == "\n") break;
    if (IsHeader(line, name)) {
      // Line ends and leading spaces are removed, but spaces inside or at the end stay, so the two
      // spaces after a subject prefix can be checked.
      std::string value = line.substr(name.size() + 1);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace integration_test
