/*
 * Runs messages through the verdict engine in a scripted host and copies what it leaves behind
 * into plain values that tests can compare. SetUp builds from the bottom up: plug-in entry, task,
 * then engine service. The engine itself waits for the first check, so a test can fill the
 * settings beforehand. TearDown goes the other way and lets go of the engine before it counts
 * references, so whatever is still counted then was leaked. Reports and trace lines are read back
 * from the host's own logs.
 */
#include "tests/verdict/verdict_fixture.h"

#include <fstream>
#include <sstream>

#include "host/components/message_stream.h"
#include "plugin/frame/entry.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/records/task_settings_per_user.h"

namespace verdict_test {

void PrintTo(const Entry& e, std::ostream* os) {
  std::string detail;
  for (char16_t c : e.detail) detail += c < 0x80 ? static_cast<char>(c) : '?';
  *os << "(" << e.kind << ", \"" << detail << "\", " << e.value << ")";
}

// Both numbers must match in the same entry; the detail text plays no part.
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

std::vector<Entry> EntriesOf(const cAntispamStatisticsEx& statistics) {
  std::vector<Entry> entries;
  // Each detail is copied into a string of its own, so the entries outlive the statistics. Their
  // order is kept.
  for (const cAntispamVerdict& v : statistics.Verdicts)
    entries.push_back({v.CheckKind, v.VerdictValue, std::u16string(v.Detail.view())});
  return entries;
}

// UserOf adds the "Default" entry to the test's settings if it is missing, so building a context
// can change them. The context member is declared last because it is built from the others.
StandaloneContext::StandaloneContext(VerdictTest& test, hOBJECT message)
    : dumper(test.settings->DumpFolder, u"test", 0),
      context{test.task,
              message,
              *test.settings,
              VerdictTest::UserOf(*test.settings),
              user_name,
              spam_threshold,
              probable_threshold,
              result,
              statistics,
              mask,
              dumper} {
  as::StrAssign(user_name, u"Default");
}

void VerdictTest::SetUp() {
  ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
  ASSERT_EQ(sys->CreateObject(root, &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
  // The owner must be set: GetQivService on a parent without one fails with errUnspecified.
  ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, root), 0);
  ASSERT_EQ(sys->CreateObjectDone(task), 0);
  service = std::make_unique<test_support::ScriptedEngineService>(host);
}

void VerdictTest::TearDown() {
  engine.reset();
  settings.reset();
  // Null when an ASSERT in SetUp returned early.
  if (service) {
    EXPECT_EQ(service->OpenSessions(), 0u) << "sessions left open";
    EXPECT_EQ(service->LiveObjects(), 0u) << "MIME information or streams left open";
  }
  EXPECT_EQ(host.Broker().Outstanding("QIVFltService"), 0u) << "service references kept";
  // AddUrlServices makes all three services together, so tbul answers for the other two.
  if (tbul) {
    EXPECT_EQ(tbul->ServiceReferences(), 0u) << "URL reputation service kept";
    EXPECT_EQ(tbul->CheckerReferences(), 0u) << "URL checker kept";
    EXPECT_EQ(proxies->FactoryReferences(), 0u) << "proxy factory kept";
    EXPECT_EQ(proxies->ProxyReferences(), 0u) << "proxy kept";
    EXPECT_EQ(phishing->FactoryReferences(), 0u) << "anti-phishing service kept";
    EXPECT_EQ(phishing->SessionReferences(), 0u) << "anti-phishing session kept";
  }
  phishing.reset();
  proxies.reset();
  tbul.reset();
  // Messages hang under the root, not the task, and a test may have closed some itself.
  for (hOBJECT m : messages_)
    if (host.IsObject(m)) sys->CloseObject(m);
  service.reset();
  if (task) {
    EXPECT_EQ(sys->CloseObject(task), 0);
  }
  FrameTest::TearDown();
}

cAsBwList& VerdictTest::UserOf(cAntispamSettings& settings, const std::u16string& user) {
  as::HostString name;
  as::StrAssign(name, user.c_str());
  cTaskSettingsPerUserItem* item = FindUserSettings(settings, name, true);
  cAsBwList* list = item ? item->Settings.As<cAsBwList>() : nullptr;
  // An ASSERT cannot be used in a function that returns a reference; the exception fails the test
  // instead.
  if (!list) throw std::logic_error("no per-user settings");
  return *list;
}

void VerdictTest::MakeEngine() {
  engine = std::make_unique<antispam_impl::CZTAntispamFilter>();
  antispam_impl::EngineInitData data{settings, task};
  ASSERT_EQ(engine->Init(0, &data), 0);
}

hOBJECT VerdictTest::NewMessage(const std::string& bytes) {
  hOBJECT message = nullptr;
  EXPECT_EQ(host::MessageStream::Create(host, root, bytes, &message), 0);
  messages_.push_back(message);
  return message;
}

// Binary mode keeps CRLF line ends. A missing file reads as empty, which fails the test under the
// file's name.
std::string VerdictTest::Fixture(const std::string& name) {
  std::ifstream in(std::string(AS_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << name;
  return bytes.str();
}

Outcome VerdictTest::Check(hOBJECT message, const std::u16string& user_name,
                           const std::function<void(cAntispamStatisticsEx&)>& prepare) {
  if (!engine) MakeEngine();
  CAntispamCaller::CObjectToCheck_hObject wrapped(message);
  CAntispamCaller::CObjectToCheck_hOS view(wrapped);
  antispam_impl::CheckResult result;
  cAntispamStatisticsEx statistics;
  if (!user_name.empty()) as::StrAssign(statistics.UserName, user_name.c_str());
  // Runs after the user name is set, so it can still replace it.
  if (prepare) prepare(statistics);
  Outcome run;
  run.code = body_only_
                 ? engine->CheckBody(view.Os, result, statistics)
                 : engine->Process(static_cast<CAntispamCaller::CObjectSystemToCheck*>(&view),
                                   &result, 0, &statistics);
  run.rate = result.Rating;
  run.level = result.Level;
  run.rating = statistics.Rating;
  run.reason = statistics.Reason;
  run.entries = EntriesOf(statistics);
  run.tbul_urls = {statistics.TbulUrlStats.UrlsLookedUp, statistics.TbulUrlStats.UrlsFound};
  run.phishing_urls = {statistics.PhishingUrlStats.UrlsLookedUp,
                       statistics.PhishingUrlStats.UrlsFound};
  for (tDWORD i = 0; i < result.StatusTexts.Count(); ++i)
    run.status_texts.emplace_back(result.StatusTexts.Text(i));
  const tHostBlock& snippet = statistics.TextSnippet;
  // Copied by size, so zero bytes inside the snippet survive.
  if (snippet.data) run.snippet.assign(static_cast<const char*>(snippet.data), snippet.size);
  return run;
}

// The flag switches Check to the engine's CheckBody for this call only; the user name stays unset.
Outcome VerdictTest::CheckBody(hOBJECT message) {
  body_only_ = true;
  Outcome run = Check(message);
  body_only_ = false;
  return run;
}

void VerdictTest::AddUrlServices() {
  tbul = std::make_unique<host::ScriptedTbul>(host.Locator());
  proxies = std::make_unique<host::ProxyFactory>(host.Locator());
  phishing = std::make_unique<host::ScriptedMailSessionFactory>(host.Locator());
  host.faults().fixed_time = test_support::kHostTime;
}

std::vector<test_support::LoggedReport> VerdictTest::Reports() const {
  std::vector<test_support::LoggedReport> reports;
  // Only these four classes reach Decode; other messages in the log are passed over.
  for (const host::SentMessage& m : host.Messages())
    if (m.msg_class == ts::kMsgClassReportDetected || m.msg_class == ts::kMsgClassReportLookedUp ||
        m.msg_class == ts::kMsgClassReportNotDetected ||
        m.msg_class == ts::kMsgClassThreatsListUpdate)
      reports.push_back(test_support::Decode(m));
  return reports;
}

// The level is matched exactly, not as a threshold: 300 leaves out lines at 500.
std::vector<std::string> VerdictTest::Lines(tDWORD level) const {
  std::vector<std::string> lines;
  for (const host::TraceLine& line : Traces())
    if (level == 0 || line.level == level) lines.push_back(line.text);
  return lines;
}

// The text must lie within one line.
bool VerdictTest::Traced(const std::string& text, tDWORD level) const {
  for (const std::string& line : Lines(level))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace verdict_test
