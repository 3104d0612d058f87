// The subject step of marking: old prefixes off, the verdict's prefix on, one line, written only
// when it changes.
#include <optional>
#include <string>

#include "marking_fixture.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marking.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace marking_test {
namespace {

using SubjectMarking = MarkingTest;
using antispam_impl::ModifyHeaders;

// The tests compare whole trace lines, so these three must match to the character, including the
// blank before the colon in the failure text. The subject follows directly.
constexpr char kChanged[] = "as\tCAntispamFilter::ChangeSubject => subject changed to: ";
constexpr char kUnchanged[] = "as\tCAntispamFilter::ChangeSubject => no need to change subject: ";
constexpr char kFailed[] = "as\tCAntispamFilter::ChangeSubject => cannot change subject : ";

TEST_F(SubjectMarking, TakesOldPrefixesOffAndPutsTheVerdictsPrefixOn) {
  // The two switches default to on, so only the cases about switched-off marking name them, spam
  // first and probable spam second.
  struct Case {
    const char* name;
    std::u16string subject;
    tDWORD verdict;
    std::u16string expected;
    tDWORD mark_spam = 1;
    tDWORD mark_probable = 1;
  };
  // The steps show in "[!! SPAM]  Hello" with verdict 1: the old prefix comes off, then the blanks
  // before "Hello", and the new prefix goes on with two spaces. Line breaks are dropped, not
  // turned into blanks, so "Line\r\n one" becomes "Line one". Only one prefix comes off per pass,
  // and a switched-off marking still removes an old one.
  const Case cases[] = {
      {"plain subject, spam", u"Hello", 2, u"[!! SPAM]  Hello"},
      {"plain subject, probable spam", u"Hello", 1, u"[?? Probable Spam]  Hello"},
      {"plain subject, clean", u"Hello", 0, u"Hello"},
      {"spam marked again as spam", u"[!! SPAM]  Hello", 2, u"[!! SPAM]  Hello"},
      {"spam becomes probable spam", u"[!! SPAM]  Hello", 1, u"[?? Probable Spam]  Hello"},
      {"spam becomes clean", u"[!! SPAM]  Hello", 0, u"Hello"},
      {"probable spam becomes spam", u"[?? Probable Spam]  Hello", 2, u"[!! SPAM]  Hello"},
      {"prefix without gap", u"[?? Probable Spam]Hello", 0, u"Hello"},
      {"prefix alone", u"[!! SPAM]", 0, u""},
      {"blanks before the text go", u" \t\r\n Hello", 0, u"Hello"},
      {"line breaks anywhere go", u"Line\r\n one\r two\n", 2, u"[!! SPAM]  Line one two"},
      {"prefix only at the start counts", u"Re: [!! SPAM]  Hello", 0, u"Re: [!! SPAM]  Hello"},
      {"prefix compared exactly", u"[!! spam]  Hello", 0, u"[!! spam]  Hello"},
      {"one prefix comes off", u"[!! SPAM]  [?? Probable Spam]  x", 0, u"[?? Probable Spam]  x"},
      {"empty subject, spam", u"", 2, u"[!! SPAM]  "},
      {"unknown verdict marks nothing", u"[!! SPAM]  Hello", 7, u"Hello"},
      {"not Latin text", u"Привет, 世界", 1, u"[?? Probable Spam]  Привет, 世界"},
      {"spam marking off", u"Hello", 2, u"Hello", 0, 1},
      {"spam marking off takes the prefix off", u"[!! SPAM]  Hello", 2, u"Hello", 0, 1},
      {"probable marking off", u"[?? Probable Spam]  Hello", 1, u"Hello", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().ClearTraces();
    // The settings live as long as the test, so both switches are set for each case and nothing
    // carries over from the one before.
    settings().MarkSpamSubject = c.mark_spam;
    settings().MarkProbableSpamSubject = c.mark_probable;
    const hOBJECT os = NewView(c.subject);

    // Null texts and statistics keep the header steps out, so the result is that of the subject
    // step alone.
    EXPECT_EQ(ModifyHeaders(root(), settings(), os, c.verdict, nullptr, nullptr), ts::kOk);

    EXPECT_EQ(View(os).subject, c.expected);
    // Whether a write is due follows from the texts themselves: a spam subject marked as spam
    // again ends up the same and must not be written.
    const bool changed = c.expected != c.subject;
    EXPECT_EQ(View(os).WritesTo(ts::pgMESSAGE_SUBJECT).size(), changed ? 1u : 0u);
    EXPECT_EQ(View(os).writes.size(), View(os).WritesTo(ts::pgMESSAGE_SUBJECT).size())
        << "without status texts no header is written";
    const std::string trace = (changed ? kChanged : kUnchanged) + Utf8(c.expected);
    // Comparing the whole list shows that exactly one subject trace is left, either for the change
    // or for the lack of one.
    EXPECT_EQ(TracesAt(500, "as\tCAntispamFilter::ChangeSubject"), std::vector<std::string>{trace});
  }
}

TEST_F(SubjectMarking, BlankOrSwitchedPrefixesFromTheSettings) {
  struct Case {
    const char* name;
    std::u16string spam_prefix;
    std::u16string probable_prefix;
    std::u16string subject;
    tDWORD verdict;
    std::u16string expected;
  };
  // An empty prefix is expected to add nothing at all, so "  Hi" with verdict 2 becomes just "Hi".
  // With prefixes of one's own, "*MAYBE* Hi" loses its mark and the single blank and comes out as
  // "*SPAM*  Hi". In the last case "[S]" is taken off "[S]? Hi", which leaves "? Hi" and not "Hi".
  const Case cases[] = {
      // A blank prefix neither matches every subject nor leaves a gap of two spaces.
      {"blank spam prefix", u"", u"[?? Probable Spam]", u"[?? Probable Spam]  Hi", 2, u"Hi"},
      {"blank probable prefix", u"[!! SPAM]", u"", u"[!! SPAM]  Hi", 1, u"Hi"},
      {"both blank", u"", u"", u"  Hi", 2, u"Hi"},
      {"own prefixes", u"*SPAM*", u"*MAYBE*", u"*MAYBE* Hi", 2, u"*SPAM*  Hi"},
      // The spam prefix is looked at first, so one that begins the other wins.
      {"spam prefix begins the other", u"[S]", u"[S]?", u"[S]? Hi", 0, u"? Hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const as::HostString spam = Str(c.spam_prefix);
    const as::HostString probable = Str(c.probable_prefix);
    // Both prefixes are set for each case, since the settings keep those of the case before.
    ASSERT_EQ(as::StrCopy(settings().SpamSubjectPrefix, spam), ts::kOk);
    ASSERT_EQ(as::StrCopy(settings().ProbableSpamSubjectPrefix, probable), ts::kOk);
    const hOBJECT os = NewView(c.subject);
    EXPECT_EQ(ModifyHeaders(root(), settings(), os, c.verdict, nullptr, nullptr), ts::kOk);
    EXPECT_EQ(View(os).subject, c.expected);
  }
}

TEST_F(SubjectMarking, SubjectsThatCannotBeReadOrWritten) {
  // Errors of 0 script no failure. The expected subject is compared only when there is a view to
  // read it from.
  struct Case {
    const char* name;
    bool null_view;
    std::optional<std::u16string> subject;
    tERROR read_error;
    tERROR write_error;
    tDWORD verdict;
    tERROR expected_result;
    std::optional<std::u16string> expected_subject;
    std::string expected_trace;
  };
  // A subject that does not exist counts as empty, so spam marking can create one; if there is
  // nothing to write, errPropertyNotFound remains the answer. Any other read error ends in a
  // failure with the old subject kept. A scripted write error matters only when a write is needed,
  // so the clean verdict still answers kOk. Without a view the clean verdict answers kOk too, but
  // spam gives errParameterInvalid.
  const Case cases[] = {
      {"no subject, spam: one is made", false, std::nullopt, 0, 0, 2, ts::kOk, u"[!! SPAM]  ",
       std::string(kChanged) + "[!! SPAM]  "},
      {"no subject, clean: the read's error stands", false, std::nullopt, 0, 0, 0,
       ts::errPropertyNotFound, std::nullopt, kUnchanged},
      // Writing what could be had in place of a subject that could not be read would lose it.
      {"subject unreadable", false, u"Hello", ts::errNoMemory, 0, 2, ts::errNoMemory, u"Hello",
       kFailed},
      {"write refused", false, u"Hello", 0, ts::errAccessDenied, 2, ts::errAccessDenied, u"Hello",
       std::string(kFailed) + "Hello"},
      {"write refused but not needed", false, u"Hello", 0, ts::errAccessDenied, 0, ts::kOk,
       u"Hello", std::string(kUnchanged) + "Hello"},
      {"no view, spam", true, std::nullopt, 0, 0, 2, ts::errParameterInvalid, std::nullopt,
       kFailed},
      {"no view, clean", true, std::nullopt, 0, 0, 0, ts::kOk, std::nullopt, kUnchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().ClearTraces();
    // Stays null for the cases without a view, which is what ModifyHeaders is then given.
    hOBJECT os = nullptr;
    if (!c.null_view) {
      os = NewView(c.subject);
      if (c.read_error) View(os).fail_read[ts::pgMESSAGE_SUBJECT] = c.read_error;
      if (c.write_error) View(os).fail_write[ts::pgMESSAGE_SUBJECT] = c.write_error;
    }

    EXPECT_EQ(ModifyHeaders(root(), settings(), os, c.verdict, nullptr, nullptr),
              c.expected_result);

    if (os) {
      EXPECT_EQ(View(os).subject, c.expected_subject);
    }
    // The trace is checked in each case, with or without a view, because the subject step reports
    // its outcome even when it could neither read nor write.
    EXPECT_EQ(TracesAt(500, "as\tCAntispamFilter::ChangeSubject"),
              std::vector<std::string>{c.expected_trace});
  }
}

TEST_F(SubjectMarking, TracesOnBehalfOfTheFilterObject) {
  const hOBJECT os = NewView(u"Hello");
  // The view takes the place of the root as the first argument, so the trace's object shows that
  // this argument is used and not the root by default.
  ModifyHeaders(os, settings(), os, 2, nullptr, nullptr);
  const std::vector<host::TraceLine> lines = host().Traces();
  // The subject step traces once and no header step runs, so the list can be checked without a
  // filter.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].object, os);
}

TEST_F(SubjectMarking, HugeSubjectKeepsEveryCharacter) {
  // Longer than the host's 0xFFFF "whole string" marker, with a prefix to take off.
  const std::u16string text(0x1FFFF, u'x');
  // The text has 131071 characters. A length cut to 16 bits anywhere between reading, removing the
  // prefix and writing would shorten the result.
  const hOBJECT os = NewView(u"[?? Probable Spam]  " + text);
  EXPECT_EQ(ModifyHeaders(root(), settings(), os, 2, nullptr, nullptr), ts::kOk);
  const std::u16string subject = View(os).subject.value_or(u"");
  // EXPECT_TRUE with Brief instead of EXPECT_EQ, so that a failure prints the first 40 characters
  // and the length, not two texts of over 131000 characters.
  EXPECT_TRUE(subject == u"[!! SPAM]  " + text) << Brief(subject);
}

}  // namespace
}  // namespace marking_test
