// The URLs of a message and their lookup in the URL reputation service, through the host with the
// scripted engine, reputation and anti-phishing services.
#include <string>
#include <vector>

#include "plugin/frame/exceptions.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_urls.h"
#include "plugin/legacy/mail/helpers/product_action_provider/anti_malware_product_action_provider.h"
#include "plugin/legacy/mail/helpers/product_action_provider/anti_phishing_report_sender.h"
#include "plugin/legacy/mail/helpers/product_action_provider/url_hash.h"
#include "tests/verdict/verdict_fixture.h"

namespace verdict_test {
namespace {

using test_support::EngineAnswer;
using test_support::LoggedReport;

// Run puts this process id into the statistics, and the expected reports carry it, which shows
// that it gets from there into the records.
constexpr tDWORD kPid = 4242;
// The file name that the exceptions thrown by the lookup are expected to carry.
constexpr char kSource[] = "legacy/Mail/Filters/Antispam/ZTAntispamFilter";

// A scripted engine answer with one short text part and the given URLs. Status 0 is the default; 2
// stands for a probable spam, which these tests use to see whether a later check overturns the
// verdict.
EngineAnswer Answer(std::vector<std::u16string> urls, int32_t status = 0) {
  EngineAnswer a;
  a.status = status;
  a.parts = {{0, "Shall we meet at noon?"}};
  a.urls = std::move(urls);
  return a;
}

// Widens char by char, which is right only for ASCII; the URLs in these tests are ASCII.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// The report of one lookup as the host must read it: the status, verdict and ask words follow
// from the report kind, the message class from whether the URL was listed.
LoggedReport LookupReport(hOBJECT parent, const std::string& url, tDWORD kind) {
  // Even kinds from 2 belong to listed URLs and odd ones to known URLs that are not listed. Kind 0
  // is in neither group and takes the remaining values, status 1 and verdict 8. It is also the
  // kind expected for a listed URL whose category has no kind of its own.
  const bool listed = kind == 2 || kind == 4 || kind == 6;
  const bool known = kind == 1 || kind == 3 || kind == 5;
  LoggedReport r;
  r.msg_class = listed ? ts::kMsgClassReportDetected : ts::kMsgClassReportLookedUp;
  r.object = parent;
  r.record_type = cAntiMalwareReportEvent::kTypeId;
  r.process_id = kPid;
  r.object_type = 0x10006;
  r.status = listed ? 0x21 : known ? 0x22 : 1;
  r.label = r.name = Wide(url);
  r.source = 3;
  r.method = 1;
  r.verdict = listed ? 1 : known ? 2 : 8;
  r.time = test_support::kReportTime;
  r.action = 4;
  r.ask = test_support::AskWords(listed ? 0x20 : known ? 0x10 : 0x100);
  r.report_kind = kind;
  return r;
}

// The second report of a listed URL, sent after its lookup report. It alone carries the hash of
// the URL, here computed with the same helper, so a change to the helper itself would not show up
// in this comparison.
LoggedReport ThreatsListEntry(hOBJECT parent, const std::string& url) {
  LoggedReport r;
  r.msg_class = ts::kMsgClassThreatsListUpdate;
  r.object = parent;
  r.record_type = cInfectedObjectInfo::kTypeId;
  r.process_id = kPid;
  r.object_type = 0x10006;
  r.status = 2;
  r.label = r.name = Wide(url);
  r.source = 3;
  r.method = 1;
  r.verdict = 1;
  r.time = test_support::kReportTime;
  r.action = 1;  // the record's default: an update names no action
  r.hash = ot::helpers::UrlHash(Wide(url));
  return r;
}

class Urls : public VerdictTest {
 protected:
  void SetUp() override {
    VerdictTest::SetUp();
    AddUrlServices();
  }

  // Logs are cleared before the check so that the assertions see only this run. The process id has
  // to be put into the statistics through the callback, as the reports take it from there.
  Outcome Run(const EngineAnswer& answer) {
    service->SetDefaultAnswer(answer);
    host.ClearTraces();
    host.ClearMessages();
    return Check(NewMessage(), {}, [](cAntispamStatisticsEx& s) { s.ObjectPid = kPid; });
  }

  // A fresh service with an empty script; the old one leaves the locator first.
  void RenewTbul() {
    // Assigning without the reset would build the new service while the old one was still
    // registered, and the old one would be destroyed only afterwards.
    tbul.reset();
    tbul = std::make_unique<host::ScriptedTbul>(host.Locator());
  }

  // Returns all matching lines in the order they were traced, so a test can compare the whole list
  // and notice missing, extra or repeated lines.
  std::vector<std::string> LinesWith(const std::string& text, tDWORD level) const {
    std::vector<std::string> out;
    for (const std::string& line : Lines(level))
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
};

// A second Init with another parent must carry over to both senders, or reports would go on naming
// the object of the first one.
TEST_F(Urls, InitMakesTheReportSendersForTheParent) {
  MakeEngine();
  ASSERT_NE(engine->ProductActionProvider(), nullptr);
  ASSERT_NE(engine->AntiPhishingReportSender(), nullptr);
  EXPECT_EQ(engine->ProductActionProvider()->Parent(), task);
  EXPECT_EQ(engine->AntiPhishingReportSender()->Parent(), task);

  antispam_impl::EngineInitData again{settings, root};
  ASSERT_EQ(engine->Init(0, &again), 0);
  EXPECT_EQ(engine->ProductActionProvider()->Parent(), root);
  EXPECT_EQ(engine->AntiPhishingReportSender()->Parent(), root);
}

TEST_F(Urls, CollectionBecomesDistinctWebAddressesInFirstOccurrenceOrder) {
  // With the phishing check off, the run is left with the URL check that this test is about.
  settings->CheckPhishing = 0;
  Run(Answer({
      u"http://a.example/x",
      u"mailto:bob@example.org",  // not a web address: dropped without a word
      u"HTTP://upper.example/",   // an upper-case scheme is no known scheme
      u"https://b.example/",
      u"www.example.com/path?q=1#top",  // the host alone, made a web address
      u"http://a.example/x",
      u"example.com/page",  // without a scheme only a "www." host is taken
      u"ftp://c.example/f", u"?broken", u"", u"/only/path", u"ftps://d.example/",
      u"www.example.com/other",  // the same address as the one above
  }));
  EXPECT_EQ(tbul->Lookups(), (std::vector<std::string>{"http://a.example/x", "https://b.example/",
                                                       "http://www.example.com",
                                                       "ftp://c.example/f", "ftps://d.example/"}));
  EXPECT_EQ(LinesWith("Parse URL error", 500),
            (std::vector<std::string>{
                "as\tParse URL error (scheme is invalid): url = www.example.com/path?q=1#top",
                "as\tParse URL error (scheme is invalid): url = example.com/page",
                "as\tParse URL error: url = ?broken",
                "as\tParse URL error: url = ",
                "as\tParse URL error (scheme is invalid): url = /only/path",
                "as\tParse URL error (host range is invalid): url = /only/path",
                "as\tParse URL error (scheme is invalid): url = www.example.com/other",
            }));
}

// URLs are looked up in order until one is listed. A listed URL fixes the verdict at once; a known
// one that is not listed only speaks for the message once the remaining URLs have been looked up;
// unknown ones change nothing.
TEST_F(Urls, LookupsDecideTheEntryTheReasonAndTheReports) {
  struct Scripted {
    // A scripted answer: detected says whether the URL is listed, and category selects the kind of
    // report. A URL without a script counts as unknown.
    std::string url;
    uint8_t detected, category;
  };
  struct Case {
    const char* name;
    std::vector<std::string> urls;
    std::vector<Scripted> script;
    int32_t engine_status;
    // How many URLs, from the front of the list, reach the service; the rest are skipped once a
    // listed one is found.
    size_t looked_up;
    std::vector<tDWORD> kinds;  // of the reports, one per URL looked up
    Entry entry;                // the last entry of the check
    int32_t reason;
    double rate;
    int32_t level;
    tDWORD found;
    bool white;  // the message was declared clean for a known URL
  };
  // In the third row the first URL is known (kind 1) and the second listed (kind 2), so two
  // lookups are made and the third URL is never asked about. Listed and known URLs of category 1
  // give kinds 2 and 1, of category 3 kinds 4 and 3, and of category 2 kinds 6 and 5. Category 9
  // gives kind 0, yet a listed URL still brings the full rating. Where no URL is known the entry
  // is 44 with rating 0, and the reason stays at 39, which another check set.
  const Case cases[] = {
      {"unknown URLs",
       {"http://a.example/", "http://b.example/"},
       {},
       0,
       2,
       {0, 0},
       {44, 0, u""},
       39,
       0.0,
       0,
       0,
       false},
      {"a known URL that is not listed makes a probable spam clean",
       {"http://a.example/", "http://b.example/"},
       {{"http://b.example/", 0, 3}},
       2,
       2,
       {0, 3},
       {46, 0, u""},
       46,
       0.0,
       0,
       0,
       true},
      {"the first listed URL ends the check",
       {"http://a.example/", "http://b.example/", "http://c.example/"},
       {{"http://a.example/", 0, 1}, {"http://b.example/", 1, 1}, {"http://c.example/", 1, 3}},
       0,
       2,
       {1, 2},
       {44, 100, u""},
       44,
       1.0,
       2,
       1,
       false},
      {"a listed URL of category 2 has a reason of its own",
       {"http://a.example/"},
       {{"http://a.example/", 1, 2}},
       0,
       1,
       {6},
       {45, 100, u""},
       45,
       1.0,
       2,
       1,
       false},
      {"a known URL of category 2 that is not listed",
       {"http://a.example/"},
       {{"http://a.example/", 0, 2}},
       0,
       1,
       {5},
       {46, 0, u""},
       46,
       0.0,
       0,
       0,
       true},
      {"a listed URL of category 3",
       {"http://a.example/"},
       {{"http://a.example/", 1, 3}},
       0,
       1,
       {4},
       {44, 100, u""},
       44,
       1.0,
       2,
       1,
       false},
      {"a listed URL of a category the table does not know",
       {"http://a.example/"},
       {{"http://a.example/", 1, 9}},
       0,
       1,
       {0},
       {44, 100, u""},
       44,
       1.0,
       2,
       1,
       false},
      {"no URLs", {}, {}, 0, 0, {}, {44, 0, u""}, 39, 0.0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookups and checkers compared below are counted by the service, so each row needs a new
    // one.
    RenewTbul();
    for (const Scripted& s : c.script) tbul->Script(s.url, {s.detected, s.category, 0});
    std::vector<std::u16string> urls;
    for (const std::string& url : c.urls) urls.push_back(Wide(url));
    const Outcome run = Run(Answer(urls, c.engine_status));

    // The expected lookups are the first looked_up URLs of the row, in the order of the message.
    const std::vector<std::string> looked_up(c.urls.begin(), c.urls.begin() + c.looked_up);
    EXPECT_EQ(tbul->Lookups(), looked_up);
    // One checker serves the whole message, and it is made even when there are no URLs to look up.
    ASSERT_EQ(tbul->CheckersCreated().size(), 1u);
    EXPECT_EQ(tbul->CheckersCreated()[0].mode, 2);
    EXPECT_EQ(tbul->CheckersCreated()[0].timeout_ms, 2000u);
    EXPECT_EQ(run.tbul_urls, std::make_pair(static_cast<tDWORD>(c.looked_up), c.found));

    // Kinds 44 to 46 are the entries of this check. Exactly one of them may be written per
    // message, however many URLs were looked up.
    const auto tbul_entry =
        std::find_if(run.entries.begin(), run.entries.end(),
                     [](const Entry& e) { return e.kind >= 44 && e.kind <= 46; });
    ASSERT_NE(tbul_entry, run.entries.end());
    EXPECT_EQ(*tbul_entry, c.entry);
    EXPECT_EQ(std::count_if(run.entries.begin(), run.entries.end(),
                            [](const Entry& e) { return e.kind >= 44 && e.kind <= 46; }),
              1);
    EXPECT_EQ(run.reason, c.reason);
    EXPECT_EQ(run.rate, c.rate);
    EXPECT_EQ(run.level, c.level);
    EXPECT_EQ(run.rating, c.found ? 1.0 : 0.0);
    EXPECT_EQ(Traced("CheckBody: message contains url from TBUL white list, phishing not detected "
                     "=> NOT SPAM verdict",
                     500),
              c.white);
    // A listed URL settles the verdict: the phishing check does not run.
    EXPECT_EQ(Traced("CheckBody: Check message on phishing"), c.found == 0);

    // The expected order is one lookup report per URL and then the threats-list entry. That entry
    // belongs to the last URL looked up, since a listed URL ends the loop.
    std::vector<LoggedReport> want;
    for (size_t i = 0; i < c.looked_up; ++i)
      want.push_back(LookupReport(task, c.urls[i], c.kinds[i]));
    if (c.found) {
      want.push_back(ThreatsListEntry(task, c.urls[c.looked_up - 1]));
      EXPECT_EQ(LinesWith("CheckUrlsInTBUL Found TBUL url", 500),
                std::vector<std::string>{
                    "as\tCheckUrlsInTBUL Found TBUL url: " + c.urls[c.looked_up - 1] +
                    ", reason = " + std::to_string(c.reason)});
    }
    // The phishing check runs in the rows without a listed URL and sends reports of its own, which
    // are dropped here before the comparison.
    std::vector<LoggedReport> got = Reports();
    got.erase(std::remove_if(got.begin(), got.end(),
                             [](const LoggedReport& r) {
                               return r.record_type == cAPhishExReportEvent::kTypeId;
                             }),
              got.end());
    EXPECT_EQ(got, want);
  }
}

// With the switch off the service is not asked and no entry is written, but the rest of the
// pipeline runs as usual.
TEST_F(Urls, TheCheckIsOffWithoutItsSwitch) {
  settings->UseTbulCheck = 0;
  const Outcome run = Run(Answer({u"http://a.example/"}));
  EXPECT_TRUE(tbul->Lookups().empty());
  EXPECT_FALSE(run.HasKind(44));
  EXPECT_FALSE(Traced("CheckBody: Check urls in TBUL"));
  EXPECT_TRUE(Traced("CheckBody: Check message on phishing"));
}

// Whether a known URL makes the message clean depends on the phishing check that follows.
TEST_F(Urls, AKnownUrlMakesTheMessageCleanOnlyWithoutPhishing) {
  struct Case {
    const char* name;
    bool phishing;
    int32_t reason;
    double rate;
    int32_t level;
  };
  // Entry 46 is written in both rows, since the URL check comes first and cannot know the outcome
  // of the phishing check. Only the final reason differs: 46 with rate 0 when the phishing check
  // finds nothing, 6 with rate 1 when it does.
  const Case cases[] = {{"no phishing", false, 46, 0.0, 0}, {"phishing", true, 6, 1.0, 2}};
  tbul->Script("http://a.example/", {0, 1, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ScriptedMailSessionFactory::Script script;
    script.verdict = {static_cast<uint8_t>(c.phishing), 1};
    phishing->SetScript(script);
    // Status 2 makes the message a probable spam first, so the clean result of the first row has
    // to come from the known URL.
    const Outcome run = Run(Answer({u"http://a.example/"}, 2));
    EXPECT_TRUE(run.Has(46, 0));
    EXPECT_TRUE(run.Has(6, c.phishing ? 100 : 0));
    EXPECT_EQ(run.reason, c.reason);
    EXPECT_EQ(run.rate, c.rate);
    EXPECT_EQ(run.level, c.level);
    EXPECT_EQ(run.rating, c.phishing ? 1.0 : 0.0);
  }
}

// Whatever fails, the check answers errUnexpected with one line through the root, the pipeline
// goes on, and what was written before the failure stays.
TEST_F(Urls, FailuresAreCaughtAndKeepWhatWasWritten) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::vector<std::string> looked_up;
    tDWORD counted;  // UrlsLookedUp: the lookup that failed is not counted
    size_t reports;  // in the host's log, the refused one included
  };
  // The numbers show the order of the steps. A refused report leaves UrlsLookedUp at 1, so a
  // lookup is counted before its report is sent. In the last row two lookup reports and the
  // refused threats-list entry make 3, and the count of found URLs is still 0 because the failure
  // comes before it is raised.
  const Case cases[] = {
      {"service missing", [this] { host.Locator().Unregister(yra::IID_TBUL); }, {}, 0, 0},
      {"service refused",
       [this] { host.Locator().Refuse(yra::IID_TBUL, ts::errAccessDenied); },
       {},
       0,
       0},
      {"checker refused", [this] { tbul->FailCreateChecker(ts::errNotReady); }, {}, 0, 0},
      {"lookup failed after a known URL",
       [this] {
         tbul->Script("http://a.example/", {0, 3, 0});
         tbul->Script("http://b.example/", {0, 0, ts::errNotReady});
       },
       {"http://a.example/", "http://b.example/"},
       1,
       1},
      {"report refused",
       [this] { host.faults().fail_send[ts::kMsgClassReportLookedUp] = ts::errAccessDenied; },
       {"http://a.example/"},
       1,
       1},
      {"threats list refused after a known URL",
       [this] {
         tbul->Script("http://a.example/", {0, 3, 0});
         tbul->Script("http://b.example/", {1, 1, 0});
         host.faults().fail_send[ts::kMsgClassThreatsListUpdate] = ts::errAccessDenied;
       },
       {"http://a.example/", "http://b.example/"},
       2,
       3},
  };
  settings->CheckPhishing = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the faults of the row before. Making a new service also registers it again after the
    // row that took it out of the locator.
    host.Locator().Refuse(yra::IID_TBUL, 0);
    host.faults().fail_send.clear();
    RenewTbul();
    // The fault comes after the renewal because several rows script the service, and a script set
    // earlier would be lost with the old one.
    c.fault();
    service->SetDefaultAnswer(Answer({u"http://a.example/", u"http://b.example/"}, 2));
    host.ClearTraces();
    host.ClearMessages();
    const Outcome run = CheckBody(NewMessage());

    EXPECT_EQ(run.code, ts::errUnexpected);
    EXPECT_EQ(tbul->Lookups(), c.looked_up);
    EXPECT_EQ(run.tbul_urls, std::make_pair(c.counted, tDWORD{0}));
    EXPECT_EQ(Reports().size(), c.reports);
    // The line is looked for together with its level and object, as it has to go through the root
    // and not through the task.
    bool traced = false;
    for (const host::TraceLine& line : Traces())
      traced = traced || (line.level == 300 && line.object == root &&
                          line.text ==
                              "as\tCheckUrlsInTBUL has exception: "
                              "CheckResultFailedException");
    EXPECT_TRUE(traced);
    EXPECT_TRUE(Traced("CheckBody: Check urls in TBUL failed, ", 500));
    // The entries of the checks before stay; the failed check writes none and settles nothing.
    EXPECT_TRUE(run.Has(39, 60));
    EXPECT_TRUE(run.Has(13, 0));
    EXPECT_FALSE(run.HasKind(44) || run.HasKind(45) || run.HasKind(46));
    // 0.6 and level 1 come from the entry 39 with rating 60 that the probable spam status brought;
    // the failed check leaves them as they were.
    EXPECT_EQ(run.rate, 0.6);
    EXPECT_EQ(run.level, 1);
    // A check that failed cannot vouch for the message, even after a known URL.
    EXPECT_FALSE(Traced("TBUL white list"));
    EXPECT_TRUE(Traced("CZTAntispamFilter.CheckBody => end", 500));
  }
}

// Calls the lookup outside the pipeline, which would catch the exception, to see which step and
// which error code it names.
TEST_F(Urls, ThrownFailuresNameTheirStep) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    int32_t line;
    tERROR code;
  };
  // The line number in the exception tells the step: 1412 for getting the service, 1417 for making
  // the checker and 1425 for the lookup. These values are expected as constants and have to stay
  // the same when the code around them moves.
  const Case cases[] = {
      {"service", [this] { host.Locator().Refuse(yra::IID_TBUL, ts::errAccessDenied); }, 1412,
       ts::errAccessDenied},
      {"checker", [this] { tbul->FailCreateChecker(ts::errNotReady); }, 1417, ts::errNotReady},
      {"lookup",
       [this] {
         tbul->Script("http://a.example/", {0, 0, ts::errNotFound});
       },
       1425, ts::errNotFound},
  };
  MakeEngine();
  as::records::StringVector urls;
  ASSERT_EQ(urls.Append(u"http://a.example/"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.Locator().Refuse(yra::IID_TBUL, 0);
    RenewTbul();
    c.fault();
    StandaloneContext run(*this, NewMessage());
    // Starts at a value other than 0, so the check after the catch proves that the function clears
    // the count itself, before the first step that can throw.
    tDWORD white = 7;
    try {
      antispam_impl::LookUpUrlsInTbul(run.context, engine->ProductActionProvider(), urls, &white);
      // Reached only if the call returns normally; without it a lookup that throws nothing would
      // pass unnoticed.
      ADD_FAILURE() << "nothing thrown";
    } catch (const yra::CheckResultFailedException& e) {
      EXPECT_EQ(e.File(), kSource);
      EXPECT_EQ(e.Line(), c.line);
      EXPECT_EQ(e.Code(), c.code);
    }
    EXPECT_EQ(white, 0u);
  }

  // Without a report provider no lookup is made that could not be reported.
  host.Locator().Refuse(yra::IID_TBUL, 0);
  RenewTbul();
  StandaloneContext run(*this, NewMessage());
  tDWORD white = 0;
  // The missing provider is a LogicError, a different type from the failures above, and it is
  // raised before the first lookup.
  EXPECT_THROW(antispam_impl::LookUpUrlsInTbul(run.context, nullptr, urls, &white),
               yra::LogicError);
  EXPECT_TRUE(tbul->Lookups().empty());
}

// The lookup report and the threats-list entry of one URL must carry the same time, and a host
// time of 0 must come out as 0 rather than as some default.
TEST_F(Urls, ReportsCarryTheReportTimeAndOneHashPerUrl) {
  struct Case {
    std::optional<tQWORD> host_time;
    tDWORD report_time;
  };
  const Case cases[] = {{0, 0}, {test_support::kHostTime, test_support::kReportTime}};
  tbul->Script("http://bad.example/", {1, 1, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report_time);
    host.faults().fixed_time = c.host_time;
    Run(Answer({u"http://bad.example/"}));
    const std::vector<LoggedReport> reports = Reports();
    // One lookup report and one threats-list entry; the phishing check adds none because a listed
    // URL keeps it from running.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].time, c.report_time);
    EXPECT_EQ(reports[1].time, c.report_time);
  }

  // The anti-phishing service finds the same URL in a message the reputation check passed: its
  // threats-list entry has the same hash as the reputation check's, another URL another one.
  host::ScriptedMailSessionFactory::Script script;
  script.url_results = {{"http://bad.example/", 1}, {"http://other.example/", 1}};
  phishing->SetScript(script);
  // The new service has no script, so the URL is unknown to it and the message goes on to the
  // phishing check. With the old script the first check would have ended the run.
  RenewTbul();
  Run(Answer({u"http://bad.example/"}));
  std::vector<tQWORD> hashes;
  for (const LoggedReport& r : Reports())
    if (r.msg_class == ts::kMsgClassThreatsListUpdate) hashes.push_back(r.hash);
  // Both entries come from the phishing check, one for each scripted URL result, in the order of
  // the script.
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], ot::helpers::UrlHash(u"http://bad.example/"));
  EXPECT_NE(hashes[1], hashes[0]);
}

}  // namespace
}  // namespace verdict_test
