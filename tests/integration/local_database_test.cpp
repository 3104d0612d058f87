/*
 * Sends ban and unban requests for the local database and checks each one at its far ends: the
 * answer, the calls the scripted engine service recorded, the reports the listener got, the
 * traces, and the bytes of the message file. The fixture starts a task with the build's engine
 * over that service and keeps messages as files in a folder of its own, so an id written by a ban
 * can be found again by a later unban. Most tests go through the task with LocalDbRequest; the
 * last calls RunLocalBaseRequest directly to vary what a sender would not.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "host/components/message_stream.h"
#include "host/components/process_info.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/records/local_db_report.h"
#include "plugin/records/requests.h"
#include "plugin/task/local_base_request.h"
#include "plugin/task/task.h"
#include "tests/integration/integration_fixture.h"

namespace integration_test {
namespace {

namespace fs = std::filesystem;

// Stands for "no entry named": an unban that carries it has to take the id from the message's
// header.
constexpr tQWORD kNoId = cAntispamLocalDbRequest::kNoId;
// SetUp gives this process a user name and OpenFileMessage stores it on the message; a ban report
// shows both, pid 4242 and user "alice".
constexpr tDWORD kPid = 4242;

// A view that a mail client made of a message it keeps elsewhere: it answers the names of the
// message but has no byte stream behind it.
constexpr tPID kStreamlessViewPid = 7211;

// Just enough of a message for a ban to go through, while the later steps, writing the id header
// and extracting the MIME, fail.
class StreamlessView : public host::HostClass::Impl {
 public:
  std::optional<tERROR> GetText(tPROPID id, std::u16string& out) override {
    switch (id) {
      case ts::pgOBJECT_NAME:
      case ts::pgMESSAGE_SUBJECT:
        out = u"Kept elsewhere";
        return ts::kOk;
      case ts::pgMESSAGE_FROM:
      case ts::pgMESSAGE_INFO:
        out = u"someone@example.com";
        return ts::kOk;
      default:
        return std::nullopt;
    }
  }
  // Refuses every text write, whatever the property.
  std::optional<tERROR> SetText(tPROPID, std::u16string_view) override {
    return ts::errAccessDenied;
  }
};

// Has to be registered with the host before a view can be created; each view is a new object
// without state.
class StreamlessViewClass : public host::HostClass {
 public:
  const void* Methods() const override { return nullptr; }
  std::unique_ptr<Impl> Create(hOBJECT) override { return std::make_unique<StreamlessView>(); }
};

class LocalDatabase : public IntegrationTest {
 protected:
  // The base goes first because it sets up the host used here, and UseRealEngine has to come
  // before StartTask.
  void SetUp() override {
    IntegrationTest::SetUp();
    std::random_device random;
    dir_ = fs::path(::testing::TempDir()) / ("local_db_" + std::to_string(random()));
    // create_directory returns false for a folder that already exists, so a clash of random names
    // stops the test instead of mixing its files with another run's.
    ASSERT_TRUE(fs::create_directory(dir_));
    host::ProcessInfoClass::Of(host)->SetUserName(kPid, u"alice");
    UseRealEngine();
    StartTask();
  }
  void TearDown() override {
    IntegrationTest::TearDown();
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A copy of a fixture in the test's folder, once, and a new stream over that file.
  hOBJECT OpenFileMessage(const std::string& fixture, const std::string& file) {
    // Unlike messages from OpenMessage, these are closed by the test itself.
    const fs::path path = dir_ / file;
    // An existing file is left alone, so a second open sees the header a ban wrote. The temporary
    // stream is closed at the end of the statement, before Open reads the file.
    if (!fs::exists(path)) std::ofstream(path, std::ios::binary) << Fixture(fixture);
    hOBJECT message = nullptr;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(host::MessageStream::Open(host, root, path, &message), 0);
    sys->SetBool(message, *host.CustomPropertyId("MESSAGE_IS_INCOMING"), 1);
    sys->SetNumber(message, *host.CustomPropertyId("MAILER_PID"), kPid);
    return message;
  }
  std::string FileBytes(const std::string& file) const {
    // Binary mode keeps the line ends, so comparisons with the fixture are exact to the byte.
    std::ifstream in(dir_ / file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // `id` goes in with the request and is overwritten with what the request holds afterwards, on
  // failure too: 77 comes back as 77 when the engine refuses.
  tERROR Ban(hOBJECT message, tQWORD& id) {
    cAntispamLocalDbRequest request;
    request.Request = cAntispamLocalDbRequest::kBan;
    request.LocalDbId = id;
    const tERROR err = LocalDbRequest(message, request);
    id = request.LocalDbId;
    return err;
  }

  // Matches the whole text, the level and the task as sender; tests that know only part of a line
  // search Traces() themselves.
  bool TracedAt(tDWORD level, const std::string& text) const {
    for (const auto& line : Traces())
      if (line.level == level && line.object == task && line.text == text) return true;
    return false;
  }

  fs::path dir_;
};

TEST_F(LocalDatabase, BanThenUnbanByObjectRemovesTheEntryTheBanCreated) {
  hOBJECT message = OpenFileMessage("integration/lunch.eml", "lunch.eml");
  tQWORD id = kNoId;
  ASSERT_EQ(Ban(message, id), 0);
  ASSERT_EQ(service->Banned(), std::vector<tQWORD>{id});
  // The id stays with the message: the ban flushed its header into the file.
  const std::string stored = FileBytes("lunch.eml");
  EXPECT_EQ(HeaderValue(stored, "X-QIVFlt-LocalDatabaseId"), std::to_string(id));
  EXPECT_EQ(WithoutHeaders(stored, {"X-QIVFlt-LocalDatabaseId"}), Fixture("integration/lunch.eml"));

  const auto reports = LocalDbReports();
  ASSERT_EQ(reports.size(), 1u);
  const LocalDbReport& r = reports[0];
  EXPECT_EQ(r.request, cAntispamLocalDbReport::kBan);
  EXPECT_EQ(r.id, id);
  EXPECT_EQ(r.pid, kPid);
  EXPECT_EQ(r.user, u"alice");
  EXPECT_EQ(r.name, u"Lunch on Friday");
  EXPECT_EQ(r.subject, u"Lunch on Friday");
  EXPECT_EQ(r.from, u"Alice Example <alice@example.com>");
  EXPECT_EQ(r.info,
            u"From: Alice Example <alice@example.com>; Subject: Lunch on Friday; Date: Wed, 11 "
            u"Dec 2024 09:30:00 +0000");
  // The reported MIME equals the file after the ban, so it includes the new id header.
  EXPECT_EQ(r.mime, stored);

  // Shown again later, as a new object over the stored message, without an id in the request.
  sys->CloseObject(message);
  // The file exists by now, so it is not copied again and its id header is still there.
  hOBJECT again = OpenFileMessage("integration/lunch.eml", "lunch.eml");
  cAntispamLocalDbRequest unban;
  unban.Request = cAntispamLocalDbRequest::kUnban;
  as::StrAssign(unban.Name, u"name from the request");
  as::StrAssign(unban.User, u"bob");
  ASSERT_EQ(LocalDbRequest(again, unban), 0);
  EXPECT_EQ(service->Unbanned(), std::vector<tQWORD>{id});
  EXPECT_TRUE(service->Banned().empty());
  const auto reported = LocalDbReports();
  ASSERT_EQ(reported.size(), 2u);
  const LocalDbReport& u = reported[1];
  EXPECT_EQ(u.request, cAntispamLocalDbReport::kUnban);
  // The id found in the header goes to the engine only; the report keeps the request's own.
  EXPECT_EQ(u.id, kNoId);
  EXPECT_EQ(u.pid, 0u);  // an unban reports what the request says
  EXPECT_EQ(u.name, u"name from the request");
  EXPECT_EQ(u.user, u"bob");
  EXPECT_TRUE(u.mime.empty());
  sys->CloseObject(again);
}

TEST_F(LocalDatabase, UnbanByIdNeedsNoMessageAndFailsForAnIdNotBanned) {
  hOBJECT message = OpenFileMessage("integration/prize.eml", "prize.eml");
  tQWORD id = kNoId;
  ASSERT_EQ(Ban(message, id), 0);
  cAntispamLocalDbRequest unban;
  unban.Request = cAntispamLocalDbRequest::kUnban;
  // One past the only banned id, so the engine has no such entry.
  unban.LocalDbId = id + 1;
  EXPECT_EQ(LocalDbRequest(nullptr, unban), ts::errNotFound);  // the engine's answer
  EXPECT_EQ(LocalDbReports().size(), 1u);                      // no report of a failure
  unban.LocalDbId = id;
  EXPECT_EQ(LocalDbRequest(nullptr, unban), 0);
  EXPECT_EQ(service->Unbanned(), std::vector<tQWORD>{id});
  ASSERT_EQ(LocalDbReports().size(), 2u);
  EXPECT_EQ(LocalDbReports()[1].id, id);
  EXPECT_TRUE(TracedAt(400,
                       "as\tProcessLocalBase: UnbanMessageFromLocalDb 0x00000000 (No error), "
                       "localBaseId=" +
                           std::to_string(id)));
  sys->CloseObject(message);
}

// The answer is the same errNotFound as for an unknown id, but here it comes before the engine is
// asked, hence the count of 0.
TEST_F(LocalDatabase, UnbanByObjectWithoutAUsableIdAsksNoEngine) {
  const std::string lunch = Fixture("integration/lunch.eml");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no id header", lunch},
      {"an id that is no number", "X-QIVFlt-LocalDatabaseId: twelve\r\n" + lunch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hOBJECT message = nullptr;
    ASSERT_EQ(host::MessageStream::Create(host, root, c.bytes, &message), 0);
    cAntispamLocalDbRequest unban;
    unban.Request = cAntispamLocalDbRequest::kUnban;
    // Otherwise the second case could pass on the first one's "skipping" line.
    host.ClearTraces();
    EXPECT_EQ(LocalDbRequest(message, unban), ts::errNotFound);
    EXPECT_EQ(service->Count("UnbanMessageFromLocalDb"), 0u);
    EXPECT_TRUE(LocalDbReports().empty());
    bool skipped = false;
    for (const auto& line : Traces())
      skipped |=
          line.level == 350 && line.text.find("skipping removing message") != std::string::npos;
    EXPECT_TRUE(skipped);
    sys->CloseObject(message);
  }
}

TEST_F(LocalDatabase, AFailedBanIsTracedWithTheIdUnchangedAndNotReported) {
  hOBJECT message = OpenFileMessage("integration/lunch.eml", "lunch.eml");
  service->Fail("BanMessageToLocalDb", ts::errAccessDenied);
  // A recognisable start value: it must come back unchanged and end the trace line.
  tQWORD id = 77;
  EXPECT_EQ(Ban(message, id), ts::errAccessDenied);
  EXPECT_EQ(id, 77u);
  bool traced = false;
  for (const auto& line : Traces())
    traced |= line.level == 300 && line.object == task &&
              line.text.rfind("as\tProcessLocalBase: BanMessageToLocalDb 0x", 0) == 0 &&
              line.text.ends_with(", localBaseId=77");
  EXPECT_TRUE(traced);
  EXPECT_TRUE(LocalDbReports().empty());
  EXPECT_EQ(FileBytes("lunch.eml"), Fixture("integration/lunch.eml"));  // no header written
  sys->CloseObject(message);
}

TEST_F(LocalDatabase, ABannedMessageWithoutAStreamIsNotReported) {
  host.RegisterHostClass(ts::IID_OS, kStreamlessViewPid, std::make_shared<StreamlessViewClass>());
  hOBJECT view = nullptr;
  ASSERT_EQ(sys->CreateObjectQuick(root, &view, ts::IID_OS, kStreamlessViewPid, 0), 0);
  sys->SetNumber(view, *host.CustomPropertyId("MAILER_PID"), kPid);
  tQWORD id = kNoId;
  // An error here does not mean that nothing was banned: the entry exists and `id` is set, only
  // the report is missing.
  EXPECT_EQ(Ban(view, id), ts::errUnspecified);
  EXPECT_EQ(service->Banned(), std::vector<tQWORD>{id});  // the ban itself stands
  EXPECT_TRUE(TracedAt(300, "as\tCan't extract MIME"));
  bool header_refused = false;  // the view takes no header: the ban stands all the same
  for (const auto& line : Traces())
    header_refused |= line.level == 300 &&
                      line.text.starts_with("as\tBanMessageToLocalDb: WriteLocalDatabaseId 0x");
  EXPECT_TRUE(header_refused);
  EXPECT_TRUE(LocalDbReports().empty());
  sys->CloseObject(view);
}

// The request itself, as the task hands it on.
TEST_F(LocalDatabase, RequestsTheFilterCannotCarryOut) {
  auto& manager = *as::cObjectImpl::FromHandle<ot::antispam::CTask>(task)->filter_manager();
  hOBJECT message = OpenFileMessage("integration/prize.eml", "prize.eml");
  tQWORD id = kNoId;
  ASSERT_EQ(Ban(message, id), 0);
  // Drops the trace of the preparing ban, so that the final comparison sees only lines from the
  // cases.
  host.ClearTraces();
  const struct {
    const char* name;
    tDWORD request;
    hOBJECT message;
    tQWORD id;
    const tDWORD* size;
  } cases[] = {
      {"a ban without a message", cAntispamLocalDbRequest::kBan, nullptr, kNoId, TS_MSG_RECORD},
      {"neither ban nor unban", 7, message, kNoId, TS_MSG_RECORD},
      // The unban happens, but a request that is no record cannot be reported.
      {"an unban that came as no record", cAntispamLocalDbRequest::kUnban, nullptr, id, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cAntispamLocalDbRequest request;
    request.Request = c.request;
    request.LocalDbId = c.id;
    cAntispamLocalDbReport report;
    report.Request = c.request;
    report.LocalDbId = c.id;
    // All three cases give the same error although the last one does unban; the service's records
    // below tell them apart.
    EXPECT_EQ(ot::antispam::RunLocalBaseRequest(task, manager, c.message, request, c.size, report),
              ts::errParameterInvalid);
  }
  // The one ban is the preparing one above.
  EXPECT_EQ(service->Count("BanMessageToLocalDb"), 1u);
  EXPECT_EQ(service->Unbanned(), std::vector<tQWORD>{id});
  // Only the unban reached the filter, and only it was traced.
  std::vector<std::string> lines;
  for (const auto& line : Traces())
    if (line.object == task && line.text.rfind("as\tProcessLocalBase:", 0) == 0)
      lines.push_back(line.text);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "as\tProcessLocalBase: UnbanMessageFromLocalDb 0x00000000 (No error), "
                       "localBaseId=" +
                       std::to_string(id)});
  sys->CloseObject(message);
}

}  // namespace
}  // namespace integration_test
