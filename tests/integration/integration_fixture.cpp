#include "tests/integration/integration_fixture.h"

#include <fstream>
#include <sstream>

#include "plugin/frame/entry.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/task/task.h"

namespace integration_test {
namespace {

constexpr tIID kListenerIid = 7201;
constexpr tPID kListenerPid = 7202;

EngineScript* g_script = nullptr;
IntegrationTest* g_test = nullptr;

class ScriptedEngine : public antispam_impl::CAntispamFilter {
 public:
  tERROR Init(tDWORD, const antispam_impl::EngineInitData* data) override {
    const tDWORD refused = g_script->refused_spam_level;
    return refused && data->Settings->SpamLevelHigh == refused ? ts::errNotFound : ts::kOk;
  }
  tERROR GetStatistics(cAntispamStatistics*) override { return ts::kOk; }
  tERROR Process(CAntispamCaller::CObjectToCheck*, antispam_impl::CheckResult* result, tDWORD,
                 cAntispamStatisticsEx* statistics) override {
    ++g_script->checks;
    result->Rating = g_script->rating;
    for (const auto& text : g_script->status_texts) result->StatusTexts.Append(text);
    if (statistics) statistics->Reason = g_script->reason;
    return ts::kOk;
  }
};

std::shared_ptr<antispam_impl::CAntispamFilter> MakeEngine() {
  return std::make_shared<ScriptedEngine>();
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
  callbacks[ts::kCbMessage] = reinterpret_cast<tFuncPtr>(&OnReport);
  ASSERT_EQ(sys->RegisterClass(root, kListenerIid, kListenerPid, 0, 1, 0, callbacks,
                               ts::kCallbackCount, nullptr, 0, nullptr, 0, 0, 0),
            0);
  ASSERT_EQ(sys->CreateObjectQuick(root, &listener_, kListenerIid, kListenerPid, 0), 0);
}

void IntegrationTest::TearDown() {
  for (hOBJECT m : messages_)
    if (host.IsObject(m)) sys->CloseObject(m);
  if (task) {
    EXPECT_EQ(sys->CloseObject(task), 0);
  }
  if (listener_) sys->CloseObject(listener_);
  frame_test::FrameTest::TearDown();
}

void IntegrationTest::StartTask(const cAntispamSettings& settings) {
  ASSERT_EQ(sys->CreateObject(root, &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
  ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, root), 0);
  ASSERT_EQ(sys->CreateObjectDone(task), 0);
  ASSERT_EQ(sys->RegisterMessageHandler(listener_, ot::antispam::kMsgReport, 1, task, 0, 0, 0, 0),
            0);
  ASSERT_EQ(host.CallMethod(task, 0, static_cast<const cSerializable*>(&settings)), 0);
  ASSERT_EQ(host.CallMethod(task, 3, ot::antispam::kTaskStateRunning), 0);
}

std::string IntegrationTest::Fixture(const std::string& name) {
  std::ifstream in(std::string(AS_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << name;
  return bytes.str();
}

hOBJECT IntegrationTest::OpenMessage(const std::string& fixture, bool incoming, tDWORD check_only) {
  hOBJECT message = nullptr;
  EXPECT_EQ(host::MessageStream::Create(host, root, Fixture(fixture), &message), 0);
  messages_.push_back(message);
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
  if (msg_class != ot::antispam::kMsgReport || size != TS_MSG_RECORD) return 0;
  auto* report =
      as::records::RecordCast<cAntispamStatisticsEx>(static_cast<cSerializable*>(buffer));
  if (!report || !g_test) return 0;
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
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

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
    if (in_headers && (line == "\r\n" || line == "\n")) in_headers = false;
    if (in_headers && dropping && (line[0] == ' ' || line[0] == '\t')) continue;
    dropping = false;
    if (in_headers)
      for (const std::string& name : names)
        if (IsHeader(line, name)) dropping = true;
    if (!dropping) out += line;
  }
  return out;
}

std::optional<std::string> HeaderValue(const std::string& message, const std::string& name) {
  for (const std::string& line : Lines(message)) {
    if (line == "\r\n" || line == "\n") break;
    if (IsHeader(line, name)) {
      std::string value = line.substr(name.size() + 1);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace integration_test
