// The phishing check through the host: what the anti-phishing session is given, how its verdict
// enters the result, what fails on the way, and the reports of the URLs it found.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/frame/host_string_functions.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/legacy/Mail/Filters/Antispam/phishing_check.h"
#include "plugin/legacy/mail/helpers/product_action_provider/url_hash.h"
#include "tests/verdict/verdict_fixture.h"

namespace verdict_test {
namespace {

using test_support::EngineAnswer;
using test_support::LoggedReport;
using Op = host::ScriptedMailSessionFactory::Op;
using Script = host::ScriptedMailSessionFactory::Script;

// Run writes this into the statistics record. It has to come out again as object_pid in the
// session information and as process_id in each expected report, which proves that the value
// travels the whole way through the check.
constexpr tDWORD kPid = 4243;

// The first Received field names a private address, the second, folded, a public one.
constexpr char kReceived[] =
    "Received: from mx.example.net (mx.example.net [192.168.1.5]) by in.example.org\r\n"
    "Received: from relay.example.org (relay.example.org\r\n"
    "\t[203.0.113.7]) by mx.example.net\r\n"
    "From: Alice <alice@example.com>\r\n"
    "To: Bob <bob@example.org>\r\n"
    "Subject: Your account\r\n"
    "\r\n"
    "Please sign in.\r\n";

// Formats a code just as the trace lines print it, with a prefix and eight zero-padded digits. The
// expected lines are compared as text, so width and letter case count. The result takes 11 bytes
// with its terminator, which fits the buffer of 16.
std::string Hex(tERROR code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
  return text;
}

// Builds the answer most tests start from: one text part of 15 bytes and two URLs, in the order
// the session should receive them. Tests that need other parts replace the whole list, while the
// status is the only thing chosen through the parameter.
EngineAnswer Answer(int32_t status = 0) {
  EngineAnswer a;
  a.status = status;
  a.parts = {{0, "Please sign in."}};
  a.urls = {u"http://a.example/", u"http://b.example/"};
  return a;
}

// Fixture for the phishing tests. A test scripts the session through phishing, may make proxies or
// the locator fail, runs a message, and then reads the outcome, the recorded session calls, the
// traces and the reports.
class Phishing : public VerdictTest {
 protected:
  // The base set-up comes first because the lines after it work on the fixture's host and
  // settings. The URL reputation check is switched off, so these runs exercise the phishing check
  // without it.
  void SetUp() override {
    VerdictTest::SetUp();
    AddUrlServices();
    settings->UseTbulCheck = 0;
  }

  // Clears traces and messages just before the check, so that Traced, Lines and Reports speak of
  // this run alone even inside a loop. It does not make an engine: a loop that changes settings
  // calls MakeEngine before it.
  Outcome Run(const EngineAnswer& answer, const std::string& message = kMessage) {
    service->SetDefaultAnswer(answer);
    host.ClearTraces();
    host.ClearMessages();
    return Check(NewMessage(message), {}, [](cAntispamStatisticsEx& s) { s.ObjectPid = kPid; });
  }

  // Returns a copy of the newest session. Sessions pile up over the cases of a loop, so the last
  // one belongs to the run just made. With none recorded it throws, which GoogleTest reports as a
  // failure of the test, instead of reading the back of an empty list.
  host::ScriptedMailSessionFactory::Session LastSession() const {
    const auto sessions = phishing->Sessions();
    if (sessions.empty()) throw std::logic_error("no session");
    return sessions.back();
  }

  // Reduces the last session to the order of its calls, failed ones included, for tests that care
  // about the sequence but not the arguments.
  std::vector<Op> Ops() const {
    std::vector<Op> ops;
    for (const auto& call : LastSession().calls) ops.push_back(call.op);
    return ops;
  }
};

// Follows one message from the engine's answer to the session, checking the exact order and
// arguments of the calls. The parts are mixed on purpose, to show which kinds are handed over and
// which are left out.
TEST_F(Phishing, TheSessionIsGivenTheUrlsTheFirstTextTheImagesAndTheOrigin) {
  Script script;
  script.url_results = {{"http://b.example/", 1}};
  phishing->SetScript(script);
  EngineAnswer answer = Answer();
  // Five parts, of which three should arrive: the first of kind 0 as text and both of kind 3 as
  // images. The second text and the container must not reach the session.
  answer.parts = {{0, "Please sign in."},
                  {3, std::string("\x89PNG\r\n\x1a\n", 8)},
                  {0, "The second text."},
                  {1, "multipart container"},
                  {3, "GIF89a"}};
  const Outcome run = Run(answer, kReceived);

  ASSERT_EQ(phishing->Sessions().size(), 1u);
  const auto session = LastSession();
  EXPECT_EQ(session.verdict_level, 3u);
  EXPECT_EQ(session.info.first_mailer_address, "203.0.113.7");
  EXPECT_EQ(session.info.address_kind, 1u);
  EXPECT_EQ(session.info.object_pid, kPid);
  EXPECT_EQ(session.params.mode, 3u);
  EXPECT_EQ(session.params.object_kind, 1u);
  EXPECT_EQ(session.params.keep_results, 1);

  struct Want {
    Op op;
    std::string text, content;
  };
  // The full expected call list. For a URL or the origin the value is in text; for a text part,
  // text holds the character set and content the bytes; an image has bytes only.
  const Want wants[] = {
      {Op::kCreateSession, "", ""},
      {Op::kAddUrl, "http://a.example/", ""},
      {Op::kAddUrl, "http://b.example/", ""},
      {Op::kAddText, "utf-8", "Please sign in."},
      {Op::kAddImage, "", std::string("\x89PNG\r\n\x1a\n", 8)},
      {Op::kAddImage, "", "GIF89a"},
      {Op::kSetObjectOrigin, "Alice <alice@example.com>", ""},
      {Op::kGetVerdict, "", ""},
      {Op::kGetSessionInfo, "", ""},  // the check's statistics
      {Op::kGetSessionInfo, "", ""},  // the reports
  };
  // Sizes must agree before the loop, which uses one index for both lists. An extra or missing
  // call stops the test here.
  ASSERT_EQ(session.calls.size(), std::size(wants));
  for (size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(session.calls[i].op, wants[i].op);
    EXPECT_EQ(session.calls[i].text, wants[i].text);
    EXPECT_EQ(session.calls[i].content, wants[i].content);
    EXPECT_EQ(session.calls[i].result, ts::kOk);
  }
  // The message's own stream first, then each part handed over.
  const std::vector<host::ProxyFactory::Request> requests = proxies->Requests();
  // One request for the message plus one for each part handed over, here a text and two images,
  // makes four. The second text and the container therefore cost no proxy.
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].host_iid, 10u);
    EXPECT_EQ(requests[i].content, i == 0 ? 1u : 0u);
    EXPECT_EQ(requests[i].result, ts::kOk);
  }
  EXPECT_TRUE(Traced("CheckMessageForPhishing: AddUrl [http://a.example/]", 500));
  EXPECT_TRUE(Traced("CheckMessageForPhishing: AddUrl [http://b.example/]", 500));
  const std::vector<std::string> details = Lines(500);
  // Counts whole lines, including the leading tag, so a longer line that merely contains the text
  // is not counted. One such line is expected although two parts stay out of the session.
  EXPECT_EQ(std::count(details.begin(), details.end(),
                       "as\tCheckMessageForPhishing: MimeIO is empty, skip"),
            1);
  // The pair is the number of URLs examined, then the number of results found. The script names
  // one result and leaves the examined count unset, and 2 equals the number of URLs handed over.
  EXPECT_EQ(run.phishing_urls, std::make_pair(tDWORD{2}, tDWORD{1}));
  EXPECT_TRUE(run.Has(6, 0));
}

// Shows how settings turn into session parameters. PhishingLevel 0, 1 and 2 become verdict levels
// 3, 2 and 1, so the scale runs the other way. Any other value, here 7, is traced as unknown and
// treated like 0.
TEST_F(Phishing, SettingsAndMaskChooseTheVerdictLevelAndTheMode) {
  struct Case {
    tDWORD phishing_level;
    tDWORD heuristic;
    int32_t engine_status;  // 5: the engine trusts the message, which clears mask bit 0x10
    uint32_t level;
    uint32_t mode;
    bool unknown;
  };
  // Mode 3 needs both the heuristic setting and an engine answer that does not trust the message.
  // The last two rows take away one condition each, and either is enough to lower the mode to 2.
  const Case cases[] = {
      {0, 1, 0, 3, 3, false}, {1, 1, 0, 2, 3, false}, {2, 1, 0, 1, 3, false},
      {7, 1, 0, 3, 3, true},  {0, 0, 0, 3, 2, false}, {0, 1, 5, 3, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.phishing_level << ", heuristic " << c.heuristic
                                    << ", status " << c.engine_status);
    settings->PhishingLevel = c.phishing_level;
    settings->PhishingHeuristic = c.heuristic;
    // The engine is made anew after the settings change, so that each case runs with one built
    // from its own values.
    MakeEngine();
    const Outcome run = Run(Answer(c.engine_status));
    const auto session = LastSession();
    EXPECT_EQ(session.verdict_level, c.level);
    EXPECT_EQ(session.params.mode, c.mode);
    EXPECT_EQ(session.info.first_mailer_address, "");  // no Received field
    EXPECT_EQ(session.info.object_pid, kPid);
    EXPECT_TRUE(Traced("CheckMessageForPhishing: Verdict level = " + std::to_string(c.level), 500));
    // Comparing with the flag checks both directions: the line must appear for 7 and must be
    // absent for the known levels.
    EXPECT_EQ(Traced("CheckMessageForPhishing: Unknown verdict level = 7", 300), c.unknown);
    EXPECT_TRUE(run.Has(6, 0));
  }
}

// Scripts a phishing verdict of each detect type and follows it into the result. Type 2 writes
// entry kind 42, type 3 writes 43, and type 1 as well as the unlisted 9 write 6. The reason is the
// same number as the entry kind.
TEST_F(Phishing, EachVerdictTypeGivesItsEntryAndReason) {
  struct Case {
    const char* name;
    // The first member says that phishing was found, the second is the detect type, which the
    // trace line repeats: {1, 9} gives "detect type = 9".
    yra::MailVerdict verdict;
    tDWORD heuristic;
    // Percent, compared with the summed rate. An entry of 100 gives rate 1.0, which reaches 90 and
    // yields level 2, but stays below 150 and yields level 1.
    tDWORD spam_level_high;
    Entry entry;
    int32_t reason;
    double rate;
    int32_t level;
    const char* line;  // at level 500
    bool warned;       // the level-350 line of an unasked heuristic verdict
  };
  const Case cases[] = {
      {"deterministic",
       {1, 1},
       1,
       90,
       {6, 100, u""},
       6,
       1.0,
       2,
       "CheckMessageForPhishing: deterministic verdict received, detect type = 1",
       false},
      {"third kind",
       {1, 3},
       1,
       90,
       {43, 100, u""},
       43,
       1.0,
       2,
       "CheckMessageForPhishing: deterministic verdict received, detect type = 3",
       false},
      {"unknown type counts as deterministic",
       {1, 9},
       1,
       90,
       {6, 100, u""},
       6,
       1.0,
       2,
       "CheckMessageForPhishing: deterministic verdict received, detect type = 9",
       false},
      {"heuristic",
       {1, 2},
       1,
       90,
       {42, 100, u""},
       42,
       1.0,
       2,
       "CheckMessageForPhishing: heuristic verdict received",
       false},
      {"heuristic although not allowed",
       {1, 2},
       0,
       90,
       {42, 100, u""},
       42,
       1.0,
       2,
       "CheckMessageForPhishing: heuristic verdict received",
       true},
      // A heuristic verdict adds its rate like any finding: above a spam threshold over 100
      // percent it is only probable spam, but it still ends the pipeline.
      {"heuristic below the spam threshold",
       {1, 2},
       1,
       150,
       {42, 100, u""},
       42,
       1.0,
       1,
       "CheckMessageForPhishing: heuristic verdict received",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings->PhishingHeuristic = c.heuristic;
    settings->SpamLevelHigh = c.spam_level_high;
    // Switched on so that the missing trace of this check further down proves the pipeline ended
    // early. With the setting off, the trace would be missing anyway.
    User().CheckNonLatin = 1;
    MakeEngine();
    Script script;
    script.verdict = c.verdict;
    script.url_results = {{"http://a.example/", 1}};
    phishing->SetScript(script);
    const Outcome run = Run(Answer());

    EXPECT_EQ(run.code, ts::kOk);
    // Guards the call to back() below. The phishing entry has to be the last one, since nothing
    // after it may add to the list.
    ASSERT_FALSE(run.entries.empty());
    EXPECT_EQ(run.entries.back(), c.entry);
    EXPECT_EQ(run.reason, c.reason);
    EXPECT_EQ(run.rate, c.rate);
    EXPECT_EQ(run.level, c.level);
    // The rating stays 1.0 in all cases, also in the one where the raised threshold leaves the
    // level at 1.
    EXPECT_EQ(run.rating, 1.0);
    EXPECT_TRUE(Traced(c.line, 500));
    EXPECT_EQ(Traced("CheckMessageForPhishing: heuristic verdict received when heuristic analysis "
                     "was not enabled",
                     350),
              c.warned);
    // Phishing ends the pipeline: the text checks do not run.
    EXPECT_FALSE(Traced("[Profiling] Anti-spam ZT filter: after check for phishing"));
    EXPECT_FALSE(Traced("CheckBody: Check for non-latin symbols"));
    EXPECT_EQ(Reports().size(), 2u);  // the session's URL, as event and threats-list entry
  }
}

// Reports depend on the session's URL results, not on its verdict. The script keeps the default
// verdict, so the result gets the entry with rate 0 and the later checks run, yet each of the four
// URLs is still reported.
TEST_F(Phishing, NoPhishingWritesItsEntryAndTheFoundUrlsAreReportedAllTheSame) {
  Script script;
  // Set apart from the number of URLs in the answer, which is 2, to show that the first count in
  // phishing_urls comes from the session and not from the list handed to it.
  script.urls_examined = 9;
  script.url_results = {{"http://a.example/", 2},
                        {"http://b.example/", 1},
                        {"http://c.example/", 3},
                        {"http://d.example/", 7}};
  phishing->SetScript(script);
  User().CheckNonLatin = 1;
  const Outcome run = Run(Answer(2));

  EXPECT_TRUE(run.Has(6, 0));
  EXPECT_EQ(run.rate, 0.6);  // the engine's, untouched
  EXPECT_EQ(run.level, 1);
  EXPECT_EQ(run.phishing_urls, std::make_pair(tDWORD{9}, tDWORD{4}));
  EXPECT_TRUE(Traced("[Profiling] Anti-spam ZT filter: after check for phishing"));
  EXPECT_TRUE(Traced("CheckBody: Check for non-latin symbols"));
  EXPECT_TRUE(
      Traced("UpdateAntiPhishingProductReports: phishing urls count = 4, sending report "
             "events & threats list update..",
             500));

  struct Want {
    std::u16string url;
    tDWORD kind;
  };
  // Kinds 1, 2 and 3 are reported as they are. The script gives 7 for the last URL, and the report
  // must carry 1 instead.
  const Want wants[] = {{u"http://a.example/", 2},
                        {u"http://b.example/", 1},
                        {u"http://c.example/", 3},
                        {u"http://d.example/", 1}};
  const std::vector<LoggedReport> reports = Reports();
  // Each URL gives two reports in a fixed order: URL i has its event at 2 * i and its threats-list
  // entry right after. The fourth URL, i = 3, thus uses 6 and 7. The size is asserted first
  // because the loop indexes by it.
  ASSERT_EQ(reports.size(), 2 * std::size(wants));
  for (size_t i = 0; i < std::size(wants); ++i) {
    const Want& w = wants[i];
    SCOPED_TRACE(test_support::Narrow(w.url));
    // Only kind 2 changes method and verdict. Kind 3 shares the values of kind 1 there and is told
    // apart by report_kind alone.
    const bool heuristic = w.kind == 2;
    LoggedReport event;
    event.msg_class = ts::kMsgClassReportDetected;
    event.object = task;
    event.record_type = cAPhishExReportEvent::kTypeId;
    event.process_id = kPid;
    event.object_type = 0x10006;
    event.status = 0x21;
    event.label = event.name = w.url;
    event.source = 70;
    event.method = heuristic ? 3 : 1;
    event.verdict = heuristic ? 2 : 1;
    event.time = test_support::kReportTime;
    event.action = 4;
    event.ask = test_support::AskWords(0x20);
    event.report_kind = w.kind;
    EXPECT_EQ(reports[2 * i], event);

    // Starts as a copy of the event, so whatever is not overwritten below must be equal in both
    // reports, among them the URL, the process and the verdict. Only this second report carries
    // the hash of the URL.
    LoggedReport update = event;
    update.msg_class = ts::kMsgClassThreatsListUpdate;
    update.record_type = cInfectedObjectInfo::kTypeId;
    update.status = 4;
    update.action = 1;
    update.ask = {};
    update.report_kind = 0;
    update.hash = ot::helpers::UrlHash(w.url);
    EXPECT_EQ(reports[2 * i + 1], update);
  }
}

// Lets the check write its dump into a private folder and compares the section on phishing with
// the calls the session gets: URLs, text, image and origin, in that order.
TEST_F(Phishing, TheDumpHoldsWhatTheSessionWasGiven) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "as_phishing_dump";
  // Removes what an earlier run may have left, since the search below takes files by the start of
  // their name and would pick up an old dump too.
  fs::remove_all(dir);
  ASSERT_TRUE(fs::create_directories(dir));
  const std::string folder = dir.string();
  host.SetTraceRoot(std::u16string(folder.begin(), folder.end()));
  settings->DumpContent = 1;
  // (the fixture's settings were made before the host had a root to give them their default)
  ASSERT_EQ(as::StrAssign(settings->DumpFolder, u"%TraceRoot%"), 0);
  // Made only after the trace root, the dump switch and the folder are in place, so the engine is
  // built with them.
  MakeEngine();
  EngineAnswer answer = Answer();
  answer.parts = {{0, "Please sign in."}, {3, "GIF89a"}};
  Run(answer);

  std::string dump;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("cont_check_body_")) {
      // Binary mode keeps the line ends as written, because the expected text contains both
      // characters of each. If no file matches, dump stays empty and the expectation below fails.
      std::ifstream in(entry.path(), std::ios::binary);
      dump.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  // The content is already in memory, so the folder can go before the comparison and does not stay
  // behind when that fails.
  fs::remove_all(dir);
  EXPECT_NE(dump.find("[Content for Anti-Phishing]\r\n"
                      "URL = http://a.example/\r\n"
                      "URL = http://b.example/\r\n"
                      "[Text content]\r\n"
                      "[IO data, size = 15]\r\nPlease sign in.\r\n"
                      "[Image content]\r\n"
                      "[IO data, size = 6]\r\nGIF89a\r\n"
                      "Origin = Alice <alice@example.com>\r\n"),
            std::string::npos)
      << dump;
}

// A service that cannot be had ends the check before a verdict: no entry, and the pipeline goes
// on with its next step.
TEST_F(Phishing, ServicesThatCannotBeHadEndTheCheckWithoutAnEntry) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string line;
  };
  // The first three faults share one line of text and differ only in the code at its end. A
  // success that delivers no proxy has no error of its own and shows up as errUnexpected.
  const Case cases[] = {
      {"no proxy factory",
       [this] { host.Locator().Refuse(yra::IID_PROXY_FACTORY, ts::errNotFound); },
       "CheckMessageForPhishing: CreateYraProxy failed, YRA err = " + Hex(ts::errNotFound)},
      {"message proxy refused",
       [this] { proxies->Fail(yra::kProxyOfMessage, ts::errAccessDenied); },
       "CheckMessageForPhishing: CreateYraProxy failed, YRA err = " + Hex(ts::errAccessDenied)},
      {"message proxy not given", [this] { proxies->GiveNothing(yra::kProxyOfMessage); },
       "CheckMessageForPhishing: CreateYraProxy failed, YRA err = " + Hex(ts::errUnexpected)},
      {"no session factory",
       [this] { host.Locator().Refuse(yra::IID_MAIL_SESSION_FACTORY, ts::errNotFound); },
       "CheckMessageForPhishing: Can't get interface IMailSessionFactory. YRA err = " +
           Hex(ts::errNotFound)},
      {"session refused",
       [this] {
         Script script;
         script.failures[Op::kCreateSession] = ts::errNotReady;
         phishing->SetScript(script);
       },
       "CheckMessageForPhishing: Can't get interface IMailSession. YRA err = " +
           Hex(ts::errNotReady)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay in force until lifted, so each is taken back before the next case sets its own.
    // Otherwise a later case could fail at an earlier step and show the wrong line.
    host.Locator().Refuse(yra::IID_PROXY_FACTORY, 0);
    host.Locator().Refuse(yra::IID_MAIL_SESSION_FACTORY, 0);
    proxies->Fail(yra::kProxyOfMessage, 0);
    proxies->GiveNothing(yra::kProxyOfMessage, false);
    phishing->SetScript({});
    c.fault();
    service->SetDefaultAnswer(Answer());
    host.ClearTraces();
    // Calls CheckBody directly, because the code returned by Process is that of the training
    // afterwards and would hide the failure. Whichever service was refused, the code here is
    // errUnspecified; the original one appears only in the trace.
    const Outcome run = CheckBody(NewMessage());
    EXPECT_EQ(run.code, ts::errUnspecified);
    EXPECT_TRUE(Traced(c.line, 300));
    // Asks for the kind at any rate: even the entry with rate 0, which would mean "checked, no
    // phishing", must not be written.
    EXPECT_FALSE(run.HasKind(6));
    EXPECT_TRUE(Traced("CheckBody: Check message on phishing failed, ", 500));
    EXPECT_TRUE(Traced("[Profiling] Anti-spam ZT filter: after check for phishing"));
  }
}

// Calls the check function directly, without the pipeline around it, to reach its earliest exits.
// The order of the steps shows in the number of proxies asked for.
TEST_F(Phishing, WithoutMessageStreamLocatorOrMimeInformationNothingIsAsked) {
  MakeEngine();
  hOBJECT message = NewMessage();
  CAntispamCaller::CObjectToCheck_hObject wrapped(message);
  CAntispamCaller::CObjectToCheck_hOS view(wrapped);
  as::records::StringVector urls;
  as::HostString sender;
  // Each case fails before the MIME information would be looked at, the last one at it.
  struct Case {
    const char* name;
    hOBJECT message;
    bool locator;
    tERROR code;
    const char* line;  // at level 300, null for none
    size_t proxies;    // asked for
  };
  // An object without a message stream stands in for the first case. In the last, stream and
  // locator are fine and the message proxy is requested before the null MIME argument is refused,
  // hence one request.
  const Case cases[] = {
      {"no message stream", task, true, ts::errUnspecified, "Can't extract MIME", 0},
      {"no service locator", view.Os, false, ts::errUnspecified,
       "CheckMessageForPhishing: Can't get service locator", 0},
      {"no MIME information", view.Os, true, ts::errParameterInvalid, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept so that the root can be given its locator back straight after the call, before the
    // remaining expectations and the next case.
    void* const locator = sys->GetPointer(root, ts::pgROOT_SERVICE_LOCATOR);
    if (!c.locator) {
      ASSERT_EQ(sys->SetPointer(root, ts::pgROOT_SERVICE_LOCATOR, nullptr), 0);
    }
    StandaloneContext run(*this, c.message);
    // Starts at a value other than 0, so that the later comparison proves the function clears the
    // flag even when it leaves early.
    tDWORD flag = 7;
    host.ClearTraces();
    // The request list grows over the cases, so only the difference across the call is compared.
    const size_t asked = proxies->Requests().size();
    EXPECT_EQ(
        antispam_impl::CheckMessageForPhishing(*engine, nullptr, sender, urls, run.context, &flag),
        c.code);
    EXPECT_EQ(proxies->Requests().size() - asked, c.proxies);
    if (!c.locator) {
      ASSERT_EQ(sys->SetPointer(root, ts::pgROOT_SERVICE_LOCATOR, locator), 0);
    }
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(Lines(300).size(), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_TRUE(Traced(c.line, 300));
    }
    EXPECT_TRUE(run.statistics.Verdicts.empty());
    EXPECT_TRUE(phishing->Sessions().empty());
  }
}

// What cannot be handed over or read back is traced and left out; the session still judges.
TEST_F(Phishing, HandingOverFailuresAreTracedAndTheCheckGoesOn) {
  struct Case {
    const char* name;
    std::optional<Op> failing;
    bool part_proxies_refused;
    std::string line;        // at level 300, empty for none
    std::vector<Op> handed;  // what reached the session between its creation and the verdict
    size_t reports;
  };
  const std::string fail = Hex(ts::errUnspecified);
  // The list in handed records attempts, not successes. A refused URL does not stop the second
  // one, and a refused text does not stop the image. Without part proxies there is nothing to hand
  // over, so both part calls are missing.
  const Case cases[] = {
      {"AddUrl",
       Op::kAddUrl,
       false,
       "CheckMessageForPhishing: AddUrl error, YRA err = " + fail,
       {Op::kAddUrl, Op::kAddUrl, Op::kAddText, Op::kAddImage, Op::kSetObjectOrigin},
       2},
      {"AddText",
       Op::kAddText,
       false,
       "CheckMessageForPhishing: AddText or AddImage failed, YRA err = " + fail,
       {Op::kAddUrl, Op::kAddUrl, Op::kAddText, Op::kAddImage, Op::kSetObjectOrigin},
       2},
      {"AddImage",
       Op::kAddImage,
       false,
       "CheckMessageForPhishing: AddText or AddImage failed, YRA err = " + fail,
       {Op::kAddUrl, Op::kAddUrl, Op::kAddText, Op::kAddImage, Op::kSetObjectOrigin},
       2},
      {"SetObjectOrigin",
       Op::kSetObjectOrigin,
       false,
       "CheckMessageForPhishing: SetObjectOrigin failed, YRA err = " + fail,
       {Op::kAddUrl, Op::kAddUrl, Op::kAddText, Op::kAddImage, Op::kSetObjectOrigin},
       2},
      {"GetSessionInfo",
       Op::kGetSessionInfo,
       false,
       "CheckMessageForPhishing: GetVerdict error, YRA err = " + fail,
       {Op::kAddUrl, Op::kAddUrl, Op::kAddText, Op::kAddImage, Op::kSetObjectOrigin},
       0},
      {"GetVerdict of a phishing verdict",
       Op::kGetVerdict,
       false,
       "",
       {Op::kAddUrl, Op::kAddUrl, Op::kAddText, Op::kAddImage, Op::kSetObjectOrigin},
       2},
      {"part proxies refused",
       std::nullopt,
       true,
       "CheckMessageForPhishing: CreateYraProxy failed, YRA err = " + Hex(ts::errAccessDenied),
       {Op::kAddUrl, Op::kAddUrl, Op::kSetObjectOrigin},
       2},
  };
  EngineAnswer answer = Answer();
  answer.parts = {{0, "Please sign in."}, {3, "GIF89a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    // A phishing verdict that cannot be had leaves the check's own preset: no phishing.
    script.verdict = {static_cast<uint8_t>(c.failing == Op::kGetVerdict), 1};
    if (c.failing) script.failures[*c.failing] = ts::errUnspecified;
    script.url_results = {{"http://a.example/", 1}};
    phishing->SetScript(script);
    proxies->Fail(yra::kProxyOfMimePart, c.part_proxies_refused ? ts::errAccessDenied : 0);
    const Outcome run = Run(answer);

    std::vector<Op> ops = Ops();
    ASSERT_GE(ops.size(), 3u);
    // Cuts off the session's creation at the front and three closing calls at the back. In the
    // AddUrl case nine calls were made, and the five in between are compared.
    EXPECT_EQ(std::vector<Op>(ops.begin() + 1, ops.end() - 3), c.handed);
    // The session information is asked for twice even when the first request fails. The extra
    // parentheses keep the commas of the braced list from being read as separate macro arguments.
    EXPECT_EQ(std::vector<Op>(ops.end() - 3, ops.end()),
              (std::vector<Op>{Op::kGetVerdict, Op::kGetSessionInfo, Op::kGetSessionInfo}));
    if (c.line.empty()) {
      EXPECT_TRUE(Lines(300).empty());
    } else {
      EXPECT_TRUE(Traced(c.line, 300));
    }
    EXPECT_TRUE(run.Has(6, 0));
    EXPECT_FALSE(run.Has(6, 100));
    EXPECT_EQ(Reports().size(), c.reports);
    // The reports are built from the session information, so when that cannot be read there are
    // none, and a line at level 350 says so. In the other cases the line must be absent.
    EXPECT_EQ(Traced("UpdateAntiPhishingProductReports: GetSessionInfo error", 350),
              c.reports == 0);
  }
}

}  // namespace
}  // namespace verdict_test
