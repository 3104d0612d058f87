// Messages through the whole check path with the embedded services: what the URL lists, the
// protected brands and the message's own HTML links make of each, with heuristics allowed and
// not, and what reaches the host's message log.
#include <optional>
#include <string>
#include <vector>

#include "plugin/records/report_records.h"
#include "tests/embedded_services/path_fixture.h"

namespace embedded_test {
namespace {

using test_support::LoggedReport;

enum class Mode {
  kHeuristics,    // the defaults: heuristic analysis allowed
  kNoHeuristics,  // PhishingHeuristic off
  kTrusted,       // the engine answers "trusted", which takes the text checks (0x10) away
  kNoTbul,        // the URL-reputation step off
};

// The detection report a check must leave in the host's log, beside its threats-list entry.
struct Detection {
  std::string url;
  tDWORD record_type;
  tDWORD report_kind;
};

struct Case {
  const char* fixture;
  Mode mode;
  std::vector<Entry> entries;   // among the report's entries
  std::vector<int32_t> absent;  // kinds that must not be there: the check ended before them
  int32_t reason;               // 0: whatever the checks after the phishing step say
  int32_t verdict;
  std::optional<Detection> detection;
};

const tDWORD kUrlEvent = cAntiMalwareReportEvent::kTypeId;
const tDWORD kPhishingEvent = cAPhishExReportEvent::kTypeId;

const Case kCases[] = {
    // Listed URLs end the check at the URL-reputation step.
    {"malware_link.eml",
     Mode::kHeuristics,
     {{44, 100}},
     {45, 46, 6},
     44,
     2,
     Detection{"http://malware.url-test.invalid/invoice.exe", kUrlEvent, 2}},
    {"phishing_link.eml",
     Mode::kHeuristics,
     {{45, 100}},
     {44, 46, 6},
     45,
     2,
     Detection{"http://phishing.url-test.invalid/notice", kUrlEvent, 6}},
    {"user_listed.eml",
     Mode::kHeuristics,
     {{44, 100}},
     {6},
     44,
     2,
     Detection{"http://updates.example.com/setup.exe", kUrlEvent, 2}},
    // A known-good domain vouches for the message when no phishing follows.
    {"known_good.eml", Mode::kHeuristics, {{46, 0}, {6, 0}}, {44, 42}, 46, 0, std::nullopt},
    // Without its URL-reputation step, a listed phishing URL is the phishing check's.
    {"phishing_link.eml",
     Mode::kNoTbul,
     {{6, 100}},
     {44, 45, 46},
     6,
     2,
     Detection{"http://phishing.url-test.invalid/notice", kPhishingEvent, 1}},
    // A listed phishing page that only an HTML link names: the URL lists see no URL, the
    // session sees the link; deterministic, so in every mode.
    {"listed_in_html.eml",
     Mode::kHeuristics,
     {{44, 0}, {6, 100}},
     {},
     6,
     2,
     Detection{"http://url-test.invalid/phishing.html", kPhishingEvent, 1}},
    {"listed_in_html.eml",
     Mode::kNoHeuristics,
     {{44, 0}, {6, 100}},
     {},
     6,
     2,
     Detection{"http://url-test.invalid/phishing.html", kPhishingEvent, 1}},
    // A link whose text shows a brand's domain and goes elsewhere, and a host that looks like
    // a brand's: heuristic verdicts, only where heuristics are allowed.
    {"link_mismatch.eml",
     Mode::kHeuristics,
     {{44, 0}, {42, 100}},
     {6},
     42,
     2,
     Detection{"http://statements.example.net/open", kPhishingEvent, 2}},
    {"link_mismatch.eml", Mode::kNoHeuristics, {{6, 0}}, {42}, 0, 0, std::nullopt},
    {"link_mismatch.eml", Mode::kTrusted, {{6, 0}}, {42}, 0, 0, std::nullopt},
    {"homograph.eml",
     Mode::kHeuristics,
     {{44, 0}, {42, 100}},
     {6},
     42,
     2,
     Detection{"https://xn--pypal-4ve.com/signin", kPhishingEvent, 2}},
    {"homograph.eml", Mode::kNoHeuristics, {{6, 0}}, {42}, 0, 0, std::nullopt},
    {"homograph.eml", Mode::kTrusted, {{6, 0}}, {42}, 0, 0, std::nullopt},
    // A link that shows where it goes is no clue.
    {"honest_link.eml", Mode::kHeuristics, {{44, 0}, {6, 0}}, {42}, 0, 0, std::nullopt},
};

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kHeuristics:
      return "heuristics";
    case Mode::kNoHeuristics:
      return "no heuristics";
    case Mode::kTrusted:
      return "trusted";
    case Mode::kNoTbul:
      return "no TBUL";
  }
  return "";
}

class CheckPath : public EmbeddedPathTest {
 protected:
  void Run(const Case& c);
};

void CheckPath::Run(const Case& c) {
  cAntispamSettings settings;
  settings.PhishingHeuristic = c.mode == Mode::kNoHeuristics ? 0 : 1;
  settings.UseTbulCheck = c.mode == Mode::kNoTbul ? 0 : 1;
  test_support::EngineAnswer answer;
  answer.status = c.mode == Mode::kTrusted ? 5 : 0;
  answer.own_text = answer.own_urls = true;
  service->SetDefaultAnswer(answer);
  StartTask(settings);

  const Report report = Check(c.fixture);
  for (const Entry& entry : c.entries)
    EXPECT_TRUE(report.Has(entry)) << ::testing::PrintToString(entry);
  for (int32_t kind : c.absent) EXPECT_FALSE(report.HasKind(kind)) << kind;
  if (c.reason) {
    EXPECT_EQ(report.reason, c.reason);
  }
  EXPECT_EQ(report.verdict, c.verdict);
  EXPECT_EQ(report.rating, c.verdict == 2 ? 1.0 : 0.0);
  EXPECT_EQ(Traced("message contains url from TBUL white list"), c.reason == 46);

  const std::vector<LoggedReport> reports = UrlReports();
  std::vector<LoggedReport> detected;
  for (const LoggedReport& r : reports)
    if (r.msg_class == ts::kMsgClassReportDetected) detected.push_back(r);
  if (!c.detection) {
    EXPECT_TRUE(detected.empty());
    return;
  }
  const std::u16string url(c.detection->url.begin(), c.detection->url.end());
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0].record_type, c.detection->record_type);
  EXPECT_EQ(detected[0].name, url);
  EXPECT_EQ(detected[0].report_kind, c.detection->report_kind);
  EXPECT_EQ(detected[0].process_id, kMailerPid);
  EXPECT_EQ(detected[0].object, task);
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                          [&](const LoggedReport& r) {
                            return r.msg_class == ts::kMsgClassThreatsListUpdate && r.name == url;
                          }),
            1);
}

TEST_F(CheckPath, EachMessageGetsTheVerdictOfItsUrlsAndLinks) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.fixture) + ", " + ModeName(c.mode));
    Run(c);
  }
}

}  // namespace
}  // namespace embedded_test
