// The header steps of marking: the verdict line, the engine's status lines and the phishing
// line, with the result of the last write as the answer.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "marking_fixture.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marking.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/container_vectors.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace marking_test {
namespace {

using HeaderMarking = MarkingTest;
using antispam_impl::ModifyHeaders;

// The scripted view handles these two properties differently: a text written to kSet replaces the
// line of the same header name or goes at the end, while a text written to kApp is just appended.
// The tests therefore tell set lines from added lines by the property id in the write log.
constexpr tPROPID kSet = ts::pgMESSAGE_X_PROP_SET;
constexpr tPROPID kApp = ts::pgMESSAGE_X_PROP_APP;
// Ends with the opening quote of the written line, so it works both as the start to filter traces
// by and as the first part of the full text that SetTrace builds.
constexpr char kSetTrace[] =
    "as\tCAntispamFilter::ModifyHeaders => copy(os, pgMESSAGE_X_PROP_SET) '";

// Closes the quote that kSetTrace opened and adds the rendered result code, so the line must be
// passed exactly as it is expected in the trace, trailing blank included.
std::string SetTrace(const std::string& line, tERROR err) {
  return kSetTrace + line + "', err = " + MarkingTest::Code(err);
}

// A failed ASSERT leaves only this helper, not the test that called it. The failure is still
// recorded, but the caller runs on with fewer texts.
void AddTexts(as::records::StringVector& texts, const std::vector<std::u16string>& items) {
  for (const std::u16string& item : items) ASSERT_EQ(texts.Append(item), ts::kOk);
}

TEST_F(HeaderMarking, StatusLineNamesTheVerdict) {
  // Verdict 3 stands for a value beyond the named ones: the line is still written, with the header
  // name, the blank and no value.
  const std::pair<tDWORD, std::u16string> cases[] = {
      {2, u"X-SpamFlt-Status: Spam"},
      {1, u"X-SpamFlt-Status: Probable Spam"},
      {0, u"X-SpamFlt-Status: Not Detected"},
      {3, u"X-SpamFlt-Status: "},
  };
  // An empty vector is not the same as a null pointer here. With an empty one the verdict line is
  // written and no status line follows; with null no header is written.
  const as::records::StringVector no_texts;
  for (const auto& [verdict, line] : cases) {
    SCOPED_TRACE(verdict);
    // The host is shared by all the cases of the loop, so traces of the previous case must go
    // before the exact comparison below.
    host().ClearTraces();
    const hOBJECT os = NewView(u"Hello", u"From: a@example.org\r\n");

    EXPECT_EQ(ModifyHeaders(root(), settings(), os, verdict, &no_texts, nullptr), ts::kOk);

    EXPECT_EQ(View(os).WritesTo(kSet), std::vector<std::u16string>{line});
    EXPECT_TRUE(View(os).WritesTo(kApp).empty());
    // Subject traces start with another method name and fall outside this filter. Comparing the
    // whole list also proves that an empty vector leaves no status line trace.
    EXPECT_EQ(TracesAt(500, "as\tCAntispamFilter::ModifyHeaders"),
              std::vector<std::string>{SetTrace(Utf8(line), ts::kOk)});
  }
}

TEST_F(HeaderMarking, OneStatusLineAddedPerEngineText) {
  as::records::StringVector texts;
  // The empty text in the middle must still get its own line and its own number, and the last one
  // checks that text beyond ASCII reaches the trace as UTF-8.
  AddTexts(texts, {u"rule=A; score=0.9", u"", u"Ünïcode text"});
  const hOBJECT os = NewView(u"Hello");

  EXPECT_EQ(ModifyHeaders(root(), settings(), os, 2, &texts, nullptr), ts::kOk);

  const std::vector<std::u16string> added = {u"X-QIVFlt-Status: rule=A; score=0.9",
                                             u"X-QIVFlt-Status: ",
                                             u"X-QIVFlt-Status: Ünïcode text"};
  EXPECT_EQ(View(os).WritesTo(kApp), added);
  std::vector<std::string> traces;
  // The traces count from one: index 0 gives "(1 of 3)" and index 2 gives "(3 of 3)".
  for (size_t i = 0; i < added.size(); ++i)
    traces.push_back("as\tCAntispamFilter::ModifyHeaders => (" + std::to_string(i + 1) +
                     " of 3) copy(os, pgMESSAGE_X_PROP_APP) '" + Utf8(added[i]) +
                     "', err = " + Code(ts::kOk));
  // The opening bracket at the end of the filter keeps out the verdict line's trace, which goes on
  // with "copy" at that place.
  EXPECT_EQ(TracesAt(500, "as\tCAntispamFilter::ModifyHeaders => ("), traces);
  // The order of the writes: subject, verdict line, then the status lines.
  ASSERT_EQ(View(os).writes.size(), 5u);
  // Verdict 2 puts a prefix on "Hello", so there is a subject write to log. With the verdict line
  // and three status lines that makes the five writes.
  EXPECT_EQ(View(os).writes[0].id, ts::pgMESSAGE_SUBJECT);
  EXPECT_EQ(View(os).writes[1].id, kSet);
}

TEST_F(HeaderMarking, PhishingLineFromTheVerdictEntries) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> verdicts;  // check kind, value
    const char* value;                                  // null: no line written
  };
  // The expected precedence is kind 6 with value 0, then kind 6 with 100, then kind 42 with 100,
  // then kind 43 with 100, whatever the order the entries were added in. So {43, 100} followed by
  // {42, 100} gives "Heuristic detected". Any other pair listed here leaves the phishing line
  // unwritten.
  const Case cases[] = {
      {"no entries", {}, nullptr},
      {"checked, nothing found", {{6, 0}}, "Not Detected"},
      {"detected", {{6, 100}}, "Detected"},
      {"found nothing wins over detected", {{6, 100}, {6, 0}}, "Not Detected"},
      {"heuristic", {{2, 100}, {42, 100}}, "Heuristic detected"},
      {"cloud", {{43, 100}}, "Cloud detected"},
      {"heuristic before cloud", {{43, 100}, {42, 100}}, "Heuristic detected"},
      {"deterministic before heuristic", {{42, 100}, {6, 100}}, "Detected"},
      {"other values say nothing", {{6, 50}, {42, 0}, {43, 1}}, nullptr},
      {"other checks say nothing", {{2, 100}, {44, 100}}, nullptr},
  };
  const as::records::StringVector no_texts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().ClearTraces();
    cAntispamStatisticsEx statistics;
    for (const auto& [kind, value] : c.verdicts)
      ASSERT_EQ(statistics.AddVerdict(kind, value), ts::kOk);
    const hOBJECT os = NewView(u"Hello");

    EXPECT_EQ(ModifyHeaders(root(), settings(), os, 0, &no_texts, &statistics), ts::kOk);

    // The verdict is 0 in each case, so the first set line stays the same and only the phishing
    // line varies.
    std::vector<std::u16string> set = {u"X-SpamFlt-Status: Not Detected"};
    // The trace is expected even when no line is written. It then shows the bare header name, so
    // this text starts without a value and gets one only together with the expected write.
    std::string line = "X-SpamFlt-Phishing: ";
    if (c.value) {
      line += c.value;
      // The values are plain ASCII, so widening them character by character gives the right UTF-16
      // text.
      set.push_back(u"X-SpamFlt-Phishing: " +
                    std::u16string(c.value, c.value + std::strlen(c.value)));
    }
    EXPECT_EQ(View(os).WritesTo(kSet), set);
    const std::vector<std::string> traces = TracesAt(500, kSetTrace);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[1], SetTrace(line, ts::kOk));
  }
}

TEST_F(HeaderMarking, AnswersTheLastWritesResult) {
  // An error of 0 scripts no failure. The set error hits the verdict line and the phishing line
  // alike, because both go through the same property.
  struct Case {
    const char* name;
    tERROR subject_error;
    tERROR set_error;
    tERROR app_error;
    bool status_texts;
    bool statistics;
    bool phishing_entry;  // the statistics hold an entry that makes a phishing line
    tERROR expected;
  };
  constexpr tERROR kDenied = ts::errAccessDenied;
  constexpr tERROR kBusy = ts::errLocked;
  // The result follows the last write that was made. With the status line refused and statistics
  // without an entry, no phishing write comes after it and errLocked stands; with an entry the
  // phishing write succeeds and the answer is 0.
  const Case cases[] = {
      {"subject write fails, nothing after it", kDenied, 0, 0, false, false, false, kDenied},
      {"subject write fails, headers written after it", kDenied, 0, 0, true, false, false, 0},
      {"verdict line fails, status lines after it", 0, kDenied, 0, true, false, false, 0},
      {"status line fails last", 0, 0, kBusy, true, false, false, kBusy},
      {"status line fails, no phishing line", 0, 0, kBusy, true, true, false, kBusy},
      {"status line fails, phishing line written", 0, 0, kBusy, true, true, true, 0},
      {"phishing line fails", 0, kDenied, 0, true, true, true, kDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().ClearTraces();
    as::records::StringVector texts;
    AddTexts(texts, {u"one"});
    cAntispamStatisticsEx statistics;
    if (c.phishing_entry) {
      ASSERT_EQ(statistics.AddVerdict(6, 100), ts::kOk);
    }
    // "Hello" has no prefix yet and the verdict is 2, so the subject write is attempted and its
    // scripted error can take effect.
    const hOBJECT os = NewView(u"Hello");
    if (c.subject_error) View(os).fail_write[ts::pgMESSAGE_SUBJECT] = c.subject_error;
    if (c.set_error) View(os).fail_write[kSet] = c.set_error;
    if (c.app_error) View(os).fail_write[kApp] = c.app_error;

    EXPECT_EQ(ModifyHeaders(root(), settings(), os, 2, c.status_texts ? &texts : nullptr,
                            c.statistics ? &statistics : nullptr),
              c.expected);

    // A failed write stops none of the steps after it.
    EXPECT_EQ(View(os).WritesTo(kApp).size(), c.status_texts ? 1u : 0u);
    if (c.statistics) {
      const std::vector<std::string> traces = TracesAt(500, kSetTrace);
      ASSERT_EQ(traces.size(), 2u);
      // The phishing trace carries the result that stands at that point. Where no phishing line is
      // written, this is the result of the status line before it, so errLocked shows up here too.
      EXPECT_TRUE(traces[1].ends_with("err = " + Code(c.expected))) << traces[1];
    }
  }
}

// Without a view each step still runs and leaves its trace, and the last failure is the answer.
TEST_F(HeaderMarking, WithoutViewEveryWriteFails) {
  as::records::StringVector texts;
  AddTexts(texts, {u"one", u"two"});
  cAntispamStatisticsEx statistics;
  ASSERT_EQ(statistics.AddVerdict(6, 0), ts::kOk);

  EXPECT_EQ(ModifyHeaders(root(), settings(), nullptr, 1, &texts, &statistics),
            ts::errParameterInvalid);

  const std::vector<std::string> traces = TracesAt(500, "as\tCAntispamFilter::ModifyHeaders");
  // One verdict line, two status lines and one phishing line make four. The subject's trace has
  // another start and is not counted.
  ASSERT_EQ(traces.size(), 4u);
  for (const std::string& line : traces)
    EXPECT_TRUE(line.ends_with("err = " + Code(ts::errParameterInvalid))) << line;
}

TEST_F(HeaderMarking, SetLineReplacesAndAddedLinesStayBeside) {
  // Marking twice leaves one verdict line with the newer value, and the status lines of both
  // passes.
  as::records::StringVector texts;
  AddTexts(texts, {u"pass"});
  const hOBJECT os = NewView(u"Hello", u"From: a@example.org\r\n");
  ASSERT_EQ(ModifyHeaders(root(), settings(), os, 2, &texts, nullptr), ts::kOk);
  ASSERT_EQ(ModifyHeaders(root(), settings(), os, 1, &texts, nullptr), ts::kOk);

  // The first pass writes "Spam" and one status line. The second replaces the verdict line where
  // it stands, before the first status line, and appends its own status line at the end.
  EXPECT_EQ(View(os).headers,
            u"From: a@example.org\r\nX-SpamFlt-Status: Probable Spam\r\n"
            u"X-QIVFlt-Status: pass\r\nX-QIVFlt-Status: pass\r\n");
  // The second pass takes off the spam prefix of the first before it puts its own on, so the
  // prefixes do not pile up.
  EXPECT_EQ(View(os).subject, u"[?? Probable Spam]  Hello");
}

}  // namespace
}  // namespace marking_test
