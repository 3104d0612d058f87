// Scanning: each target sees its own part of the message and nothing else, patterns keep
// their flags, and the result lists the scored hits, highest first, with their sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "tests/engine_rules/rules_support.h"

namespace as::engine::rules {
namespace {

using test::CompileText;
using test::Fired;
using test::HitNames;

// Each rule scores 1 and looks for MARK, so a message with MARK in a single place shows which
// target saw it. T_HEADER and T_URL are anchored to the start of their text; T_HEADERS needs the m
// flag as well, because its field may follow other header lines.
constexpr const char* kOnePerTarget =
    "rule T_HEADER\n target header X-Tag\n pattern /^MARK/\n score 1\n describe d\n"
    "rule T_HEADERS\n target headers\n pattern /^X-Other: MARK/m\n score 1\n describe d\n"
    "rule T_BODY\n target body\n pattern /MARK/\n score 1\n describe d\n"
    "rule T_HTML\n target html\n pattern /MARK/\n score 1\n describe d\n"
    "rule T_RAWBODY\n target rawbody\n pattern /MARK/\n score 1\n describe d\n"
    "rule T_URL\n target url\n pattern /^http:\\/\\/MARK/\n score 1\n describe d\n"
    "rule T_MESSAGE\n target message\n pattern /MARK/\n score 1\n describe d\n";

TEST(RuleTargets, EachTargetSeesOnlyItsPartOfTheMessage) {
  const auto set = CompileText(kOnePerTarget);
  ASSERT_TRUE(set);
  struct Case {
    const char* rule;
    // A plain function pointer is enough because the lambdas capture nothing. They store string
    // literals, which outlive the scan.
    void (*place)(ScanInput&);
  } cases[] = {
      {"T_HEADER",
       [](ScanInput& in) {
         // The rule says X-Tag and the field says x-TAG, so this case also needs field names to be
         // compared without regard to case.
         in.headers.push_back({"x-TAG", "MARK"});
       }},
      {"T_HEADERS",
       [](ScanInput& in) {
         // The headers target sees fields as lines of the form "Name: value". This one comes after
         // Subject, so ^ matches here through the m flag alone.
         in.headers.push_back({"X-Other", "MARK"});
       }},
      {"T_BODY", [](ScanInput& in) { in.body_text = "text MARK"; }},
      {"T_HTML", [](ScanInput& in) { in.html = "<p>MARK</p>"; }},
      {"T_RAWBODY", [](ScanInput& in) { in.raw_body = "=4DMARK"; }},
      {"T_URL",
       [](ScanInput& in) {
         // The match is in the second URL. T_URL has no m flag, so it fires only if each URL is
         // matched as a text of its own.
         in.urls = {"http://a.example/", "http://MARK.example/"};
       }},
      {"T_MESSAGE", [](ScanInput& in) { in.message = "Subject: x\n\nMARK"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    ScanInput in;
    in.headers = {{"Subject", "nothing here"}};
    in.body_text = "plain";
    in.urls = {"http://example.com/MARK"};  // not at the start, so T_URL's anchor fails
    // Runs after the harmless defaults are set, so a case can append a header or overwrite the
    // body or the URLs.
    c.place(in);
    const ScanResult result = set->Scan(in);
    EXPECT_TRUE(result.complete);
    // The whole list is compared, so a second rule that sees MARK through a wrong target fails the
    // case too.
    EXPECT_EQ(HitNames(result), std::vector<std::string>{c.rule});
  }
}

TEST(RuleTargets, HeaderRulesLookAtEveryOccurrenceOfTheirFieldOnly) {
  const auto set = CompileText(
      "rule RECEIVED_HOME\n target header Received\n pattern /^from home/\n score 1\n describe d\n"
      "rule SUBJECT_HOME\n target header subject\n pattern /home/\n score 1\n describe d\n");
  ASSERT_TRUE(set);
  ScanInput in;
  // The match is in the second Received field, spelled in capitals, and ^ must match at the start
  // of that value. X-Subject holds "home" but must not pass for Subject, so SUBJECT_HOME stays
  // silent.
  in.headers = {{"Received", "from relay"}, {"RECEIVED", "from home"}, {"X-Subject", "home"}};
  EXPECT_EQ(HitNames(set->Scan(in)), std::vector<std::string>{"RECEIVED_HOME"});
  // A real Subject field now fires the rule written as "subject", which makes two hits.
  in.headers.push_back({"Subject", "at home"});
  EXPECT_EQ(set->Scan(in).hits.size(), 2u);
}

TEST(RuleTargets, PatternFlagsChangeWhatMatches) {
  const auto set = CompileText(
      "rule PLAIN\n target body\n pattern /^free money$/\n score 1\n describe d\n"
      "rule CASELESS\n target body\n pattern /free money/i\n score 1\n describe d\n"
      "rule LINES\n target body\n pattern /^free money$/m\n score 1\n describe d\n"
      "rule DOTALL\n target body\n pattern /free.money/s\n score 1\n describe d\n");
  ASSERT_TRUE(set);
  struct Case {
    const char* text;
    // All four rules score 1, so the expected names stand in the order the rules are declared.
    std::vector<std::string> hits;
  } cases[] = {
      {"free money", {"PLAIN", "CASELESS", "LINES", "DOTALL"}},
      {"FREE MONEY", {"CASELESS"}},
      {"hello\nfree money\nbye", {"CASELESS", "LINES", "DOTALL"}},
      {"free\nmoney", {"DOTALL"}},
  };
  // With "hello\nfree money\nbye", PLAIN fails because ^ and $ mean the ends of the whole text,
  // while LINES matches the middle line. With "free\nmoney", only DOTALL's dot may stand for the
  // line break; the other patterns ask for a space.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScanInput in;
    in.body_text = c.text;
    EXPECT_EQ(HitNames(set->Scan(in)), c.hits);
  }
}

TEST(RuleTargets, ResultListsScoredHitsHighestFirstWithTheirSum) {
  const auto set = CompileText(
      "rule LOW\n target body\n pattern /a/\n score 0.5\n describe low\n"
      "rule PART\n target body\n pattern /b/\n score 0\n describe building block\n"
      "rule HIGH\n target body\n pattern /c/\n score 2.5\n describe high\n"
      "rule NEGATIVE\n target body\n pattern /d/\n score -1\n describe ham sign\n"
      "rule BOTH\n target meta\n expr PART && LOW\n score 1\n describe both\n");
  ASSERT_TRUE(set);
  ScanInput in;
  // Each letter fires its own body rule, and with PART and LOW both fired the meta rule BOTH fires
  // too.
  in.body_text = "a b c d";
  const ScanResult result = set->Scan(in);
  // PART fired and counts inside BOTH, but with a score of 0 it is not listed. The sum is 2.5 + 1
  // + 0.5 - 1 = 3.0.
  EXPECT_EQ(HitNames(result), (std::vector<std::string>{"HIGH", "BOTH", "LOW", "NEGATIVE"}));
  EXPECT_DOUBLE_EQ(result.score, 3.0);
  EXPECT_EQ(result.set, set);
  EXPECT_EQ(result.hits[0]->description, "high");
}

TEST(RuleTargets, MetaRulesCombineOtherRulesInAnyOrder) {
  // OUTER is declared before the meta rule it uses.
  const auto set = CompileText(
      "rule OUTER\n target meta\n expr INNER || C\n score 1\n describe d\n"
      "rule INNER\n target meta\n expr A && !B\n score 0\n describe d\n"
      "rule A\n target body\n pattern /a/\n score 0\n describe d\n"
      "rule B\n target body\n pattern /b/\n score 0\n describe d\n"
      "rule C\n target body\n pattern /c/\n score 0\n describe d\n");
  ASSERT_TRUE(set);
  struct Case {
    const char* text;
    bool outer;
  } cases[] = {{"a", true}, {"a b", false}, {"b c", true}, {"x", false}};
  // For "a b", B fires and makes INNER false, and without C OUTER is false. For "b c", INNER is
  // false again but C carries OUTER.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScanInput in;
    in.body_text = c.text;
    EXPECT_EQ(Fired(set->Scan(in), "OUTER"), c.outer);
  }
}

// Wide-vector matcher code has missed words that end in a buffer's last few dozen bytes for
// some of the buffer's places in memory (a fork of the matcher, on 512-bit processors): a word
// is looked for at every distance from the end of texts that start at every offset of a cache
// line, in sets as small as a header field's often are.
TEST(RuleTargets, FindAWordNearTheEndOfATextWhereverTheTextLies) {
  const std::string one =
      "rule NEAR_END\n target body\n pattern /viagra/i\n score 1\n describe d\n";
  // The second set adds a rule that never matches these texts, so the same word is searched for
  // with one pattern and with two.
  const std::string two = one +
                          "rule OTHER_A\n target body\n pattern /free money/i\n score 1\n"
                          " describe d\n";
  const std::string word = "VIAGRA";
  constexpr size_t kLine = 64;
  for (const std::string* text_rules : {&one, &two}) {
    const auto set = CompileText(*text_rules);
    ASSERT_TRUE(set);
    for (const size_t size : {size_t{40}, size_t{333}, size_t{5000}}) {
      // Aligning takes up to 63 bytes and the offset up to 63 more, so two spare lines keep every
      // text inside the buffer.
      std::string memory(size + 2 * kLine, ' ');
      // Distance to the next line start: an address 10 bytes into a line gives 64 - 10 = 54. The
      // outer remainder turns 64 into 0 when the buffer is aligned already.
      const size_t aligned = (kLine - reinterpret_cast<uintptr_t>(memory.data()) % kLine) % kLine;
      size_t missed = 0, first_offset = 0, first_tail = 0;
      for (size_t offset = 0; offset < kLine; ++offset) {
        // The second condition keeps the word inside short texts. At size 40 the tail stops at 33,
        // which puts the six letters at 40 - 33 - 6 = 1.
        for (size_t tail = 0; tail <= kLine && tail + word.size() < size; ++tail) {
          char* const text = memory.data() + aligned + offset;
          // Blanks the whole text first, or the word from the previous round would still be there
          // to be found.
          std::fill(text, text + size, ' ');
          std::copy(word.begin(), word.end(), text + size - tail - word.size());
          ScanInput in;
          in.body_text = std::string_view(text, size);
          if (Fired(set->Scan(in), "NEAR_END")) continue;
          // Misses are counted and only the first place is kept, so a failure gives one message
          // per size instead of thousands.
          if (missed++ == 0) {
            first_offset = offset;
            first_tail = tail;
          }
        }
      }
      EXPECT_EQ(missed, 0u) << set->rules().size() << " rules, a text of " << size
                            << " bytes, first at offset " << first_offset << " with " << first_tail
                            << " bytes after the word";
    }
  }
}

TEST(RuleTargets, TextBeyondTheScanLimitIsNotLookedAt) {
  const auto set = CompileText("rule M\n target body\n pattern /MARK/\n score 1\n describe d\n");
  ASSERT_TRUE(set);
  // The text ends up two bytes longer than the limit: "MA" lies inside it and "RK" outside, so the
  // pattern cannot match.
  std::string text(kMaxScanBytes - 2, 'x');
  text += "MARK";  // straddles the limit
  ScanInput in;
  in.body_text = text;
  EXPECT_FALSE(Fired(set->Scan(in), "M"));
  // This copy ends six bytes before the limit, so it is found although the text is still too long.
  text.replace(kMaxScanBytes - 10, 4, "MARK");
  in.body_text = text;
  EXPECT_TRUE(Fired(set->Scan(in), "M"));
}

TEST(RuleTargets, APatternThatDoesNotCompileIsNamedWithItsLine) {
  ParsedRules parsed;
  ParseRuleText(
      "rule GOOD\n target body\n pattern /a/\n score 1\n describe d\n"
      "rule BACKREF\n target body\n pattern /(a)\\1/\n score 1\n describe d\n"
      "rule EMPTY\n target body\n pattern /x*/\n score 1\n describe d\n"
      "rule OTHER_TARGET\n target url\n pattern /[z-a]/\n score 1\n describe d\n",
      "bad.rules", parsed);
  // The parser accepts these patterns as text; they are refused only when the set is compiled.
  ASSERT_TRUE(parsed.errors.empty()) << FormatErrors(parsed.errors);
  std::vector<RuleError> errors;
  // One bad pattern does not end the compile: all three are reported, across two targets, and no
  // set is returned. EMPTY is refused because x* also matches nothing at all.
  EXPECT_FALSE(RuleSet::Compile(std::move(parsed.rules), errors));
  ASSERT_EQ(errors.size(), 3u) << FormatErrors(errors);
  std::vector<std::pair<std::string, int>> where;
  for (const RuleError& e : errors) {
    EXPECT_EQ(e.file, "bad.rules");
    EXPECT_NE(e.reason.find("pattern: "), std::string::npos);
    where.emplace_back(e.rule, e.line);
  }
  // Sorted so that the test does not depend on the order in which the errors are reported.
  std::sort(where.begin(), where.end());
  EXPECT_EQ(where, (std::vector<std::pair<std::string, int>>{
                       {"BACKREF", 8}, {"EMPTY", 13}, {"OTHER_TARGET", 18}}));
}

}  // namespace
}  // namespace as::engine::rules
