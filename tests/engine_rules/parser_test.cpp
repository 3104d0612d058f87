// Reading rule files: the fields of a good rule, and each way a rule is refused with its
// file, line and reason.
#include <gtest/gtest.h>

#include "services/engine/rules/rule_parser.h"
#include "tests/engine_rules/rules_support.h"

namespace as::engine::rules {
namespace {

using test::ScratchFolder;

TEST(RuleParser, ReadsEveryFieldOfARule) {
  ParsedRules parsed;
  ParseRuleText(
      "# a comment\n"
      "\n"
      "rule SUBJECT_WIN\r\n"
      "  target   header Subject\n"
      "  pattern  /you (have )?won/im\n"
      "  score    -1.25\n"
      "  describe The Subject announces a win\n"
      "rule CAPS\n"
      "\ttarget body\n"
      "\ttest uppercase_ratio letters=40\n"
      "\tscore 2\n"
      "\tdescribe Shouted\n"
      "rule BOTH\n"
      "  target meta\n"
      "  expr SUBJECT_WIN && !(CAPS)\n"
      "  score 0\n"
      "  describe Combined\n",
      "a.rules", parsed);
  // The fatal ASSERT forms guard the indexing below: with a rule missing, parsed.rules[2] would
  // read past the end of the vector.
  ASSERT_TRUE(parsed.errors.empty()) << FormatErrors(parsed.errors);
  ASSERT_EQ(parsed.rules.size(), 3u);

  const Rule& win = parsed.rules[0];
  EXPECT_EQ(win.name, "SUBJECT_WIN");
  EXPECT_EQ(win.target, TargetKind::Header);
  EXPECT_EQ(win.header, "Subject");
  // The stored pattern has lost its enclosing slashes, and the letters after the last slash have
  // become flag bits: "im" gives kCaseless | kMultiline.
  EXPECT_EQ(win.pattern, "you (have )?won");
  EXPECT_EQ(win.flags, kCaseless | kMultiline);
  EXPECT_DOUBLE_EQ(win.score, -1.25);
  EXPECT_EQ(win.description, "The Subject announces a win");
  // The file name passed to ParseRuleText comes back unchanged. It serves only as a label here, as
  // no such file exists on disk.
  EXPECT_EQ(win.file, "a.rules");
  EXPECT_EQ(win.line, 3);
  EXPECT_EQ(win.matcher_line, 5);

  const Rule& caps = parsed.rules[1];
  EXPECT_EQ(caps.target, TargetKind::Body);
  EXPECT_EQ(caps.test, Builtin::UppercaseRatio);
  EXPECT_DOUBLE_EQ(caps.params[0], 0.5);  // the default of the parameter not given
  // Parameters sit in fixed slots and not in the order written: "letters=40" is the only one in
  // the text, yet it lands in slot 1.
  EXPECT_DOUBLE_EQ(caps.params[1], 40);

  EXPECT_EQ(parsed.rules[2].target, TargetKind::Meta);
  EXPECT_EQ(parsed.rules[2].expr, "SUBJECT_WIN && !(CAPS)");
}

// The pattern runs from the first slash to the last one on the line, so an inner slash needs no
// escape. In "/^https?:\/\/a/b/s" the slash before "b" belongs to the pattern and only "s" is read
// as a flag. The escapes stay in the stored text as written.
TEST(RuleParser, APatternKeepsItsSlashesUpToTheLastOne) {
  ParsedRules parsed;
  ParseRuleText("rule U\n target url\n pattern /^https?:\\/\\/a/b/s\n score 1\n describe d\n",
                "a.rules", parsed);
  ASSERT_TRUE(parsed.errors.empty()) << FormatErrors(parsed.errors);
  EXPECT_EQ(parsed.rules[0].pattern, "^https?:\\/\\/a/b");
  EXPECT_EQ(parsed.rules[0].flags, unsigned{kDotAll});
}

// One row of the table below: a text with one thing wrong and the error that must come first for
// it.
struct BadRule {
  const char* label;
  const char* text;
  // Counted from 1 within text. A fault in one field is reported at that field's line, while a
  // missing field or a wrong combination of fields is reported at the line of the rule itself,
  // hence the many rows with 1.
  int line;
  const char* reason;  // a part of the reason the error must give
};

// A complete good rule to build the bad ones from: line 1 "rule R", line 2 target,
// line 3 pattern, line 4 score, line 5 describe.
#define GOOD_TAIL " score 1\n describe d\n"

const BadRule kBadRules[] = {
    {"field outside a rule", "target body\n", 1, "outside a rule"},
    {"rule without name", "rule\n target body\n pattern /a/\n" GOOD_TAIL, 1, "without a name"},
    {"lower-case name", "rule bad\n target body\n pattern /a/\n" GOOD_TAIL, 1, "not 1 to 64"},
    {"name too long",
     "rule A234567890123456789012345678901234567890123456789012345678901234X\n target body\n"
     " pattern /a/\n" GOOD_TAIL,
     1, "not 1 to 64"},
    {"words after the name", "rule R extra\n target body\n pattern /a/\n" GOOD_TAIL, 1,
     "after the rule name"},
    {"unknown keyword", "rule R\n target body\n regex /a/\n" GOOD_TAIL, 3,
     "unknown keyword 'regex'"},
    {"field twice", "rule R\n target body\n target url\n pattern /a/\n" GOOD_TAIL, 3,
     "given twice"},
    {"unknown target", "rule R\n target subject\n pattern /a/\n" GOOD_TAIL, 2,
     "unknown target 'subject'"},
    {"header without name", "rule R\n target header\n pattern /a/\n" GOOD_TAIL, 2,
     "needs a field name"},
    {"header name with colon", "rule R\n target header Subject:\n pattern /a/\n" GOOD_TAIL, 2,
     "not a header field name"},
    {"junk after target", "rule R\n target body text\n pattern /a/\n" GOOD_TAIL, 2,
     "after the target"},
    {"pattern without slashes", "rule R\n target body\n pattern abc\n" GOOD_TAIL, 3,
     "written /regular expression/flags"},
    {"pattern with one slash", "rule R\n target body\n pattern /abc\n" GOOD_TAIL, 3,
     "written /regular expression/flags"},
    {"empty pattern", "rule R\n target body\n pattern //i\n" GOOD_TAIL, 3, "empty pattern"},
    {"unknown flag", "rule R\n target body\n pattern /a/ix\n" GOOD_TAIL, 3, "flag 'x'"},
    {"unknown test", "rule R\n target body\n test shouting\n" GOOD_TAIL, 3, "unknown test"},
    {"test parameter unknown", "rule R\n target body\n test exclamations max=3\n" GOOD_TAIL, 3,
     "no parameter 'max'"},
    {"test parameter not a number", "rule R\n target body\n test exclamations min=many\n" GOOD_TAIL,
     3, "must be a number"},
    {"test parameter out of range",
     "rule R\n target body\n test uppercase_ratio min=1.5\n" GOOD_TAIL, 3, "from 0 to 1"},
    {"test parameter twice", "rule R\n target body\n test exclamations min=2 min=3\n" GOOD_TAIL, 3,
     "given twice"},
    {"test on a target it does not apply to", "rule R\n target url\n test missing\n" GOOD_TAIL, 3,
     "does not apply"},
    {"no target", "rule R\n pattern /a/\n" GOOD_TAIL, 1, "no target"},
    {"no matcher", "rule R\n target body\n" GOOD_TAIL, 1, "needs a pattern, a test or an expr"},
    {"two matchers", "rule R\n target body\n pattern /a/\n test exclamations\n" GOOD_TAIL, 1,
     "more than one"},
    {"expr on a text target", "rule R\n target body\n expr A\n" GOOD_TAIL, 1, "needs target meta"},
    {"meta without expr", "rule R\n target meta\n pattern /a/\n" GOOD_TAIL, 1, "needs an expr"},
    {"expr syntax", "rule R\n target meta\n expr A &&\n" GOOD_TAIL, 3, "expression"},
    {"expr unbalanced", "rule R\n target meta\n expr (A || B\n" GOOD_TAIL, 3, "missing ')'"},
    {"expr trailing", "rule R\n target meta\n expr A B\n" GOOD_TAIL, 3, "unexpected 'B'"},
    {"no score", "rule R\n target body\n pattern /a/\n describe d\n", 1, "no score"},
    {"score not a number", "rule R\n target body\n pattern /a/\n score high\n describe d\n", 4,
     "not a number"},
    {"score out of range", "rule R\n target body\n pattern /a/\n score 1e3\n describe d\n", 4,
     "from -100 to 100"},
    {"score not finite", "rule R\n target body\n pattern /a/\n score nan\n describe d\n", 4,
     "not a number"},
    {"no description", "rule R\n target body\n pattern /a/\n score 1\n", 1, "no description"},
    {"empty description", "rule R\n target body\n pattern /a/\n score 1\n describe\n", 5,
     "empty description"},
    {"control character", "rule R\n target body\n pattern /\ba/\n" GOOD_TAIL, 3,
     "control character"},
    {"duplicate name",
     "rule R\n target body\n pattern /a/\n" GOOD_TAIL
     "rule R\n target body\n pattern /b/\n" GOOD_TAIL,
     6, "already used at test.rules:1"},
};

// Only the first error of each row is compared, so a row may cause further errors without failing.
// A new row must therefore have its intended fault reported first.
TEST(RuleParser, RefusesEachBadRuleWithFileLineAndReason) {
  for (const BadRule& c : kBadRules) {
    // Adds the row's label to any failure message inside the loop, which otherwise would not tell
    // which text was being read.
    SCOPED_TRACE(c.label);
    ParsedRules parsed;
    ParseRuleText(c.text, "test.rules", parsed);
    // References are checked only after a clean parse, the same order CompileText uses.
    if (parsed.errors.empty()) CheckRuleReferences(parsed);
    // Must be fatal, since front() on an empty vector is undefined. It also ends the whole test,
    // so later rows are not tried once one text is accepted.
    ASSERT_FALSE(parsed.errors.empty());
    const RuleError& e = parsed.errors.front();
    EXPECT_EQ(e.file, "test.rules");
    EXPECT_EQ(e.line, c.line);
    EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.ToString();
    // The ": " after the number matters: without it, an expected "test.rules:1" would also be
    // found in "test.rules:12".
    EXPECT_NE(e.ToString().find("test.rules:" + std::to_string(c.line) + ": "), std::string::npos);
  }
}

TEST(RuleParser, AnOverlongLineIsRefused) {
  ParsedRules parsed;
  const std::string text =
      "rule R\n target body\n pattern /" + std::string(kMaxLineBytes, 'a') + "/\n" GOOD_TAIL;
  ParseRuleText(text, "long.rules", parsed);
  ASSERT_FALSE(parsed.errors.empty());
  EXPECT_EQ(parsed.errors[0].line, 3);
  EXPECT_NE(parsed.errors[0].reason.find("longer than"), std::string::npos);
}

// Reading goes on after a bad rule, so one pass reports them all. Each rule takes five lines: B
// starts at 6 with its bad target on 7, and C starts at 11 with its bad score on 14.
TEST(RuleParser, ReportsEveryBadRuleAndKeepsNoneOfThem) {
  ParsedRules parsed;
  ParseRuleText("rule A\n target body\n pattern /a/\n" GOOD_TAIL
                "rule B\n target nowhere\n pattern /b/\n" GOOD_TAIL
                "rule C\n target body\n pattern /c/\n score x\n describe d\n",
                "many.rules", parsed);
  // Exactly two, one for each bad rule: the refused target of B must not bring a second error
  // about B having no target.
  ASSERT_EQ(parsed.errors.size(), 2u) << FormatErrors(parsed.errors);
  EXPECT_EQ(parsed.errors[0].rule, "B");
  EXPECT_EQ(parsed.errors[0].line, 7);
  EXPECT_EQ(parsed.errors[1].rule, "C");
  EXPECT_EQ(parsed.errors[1].line, 14);
  ASSERT_EQ(parsed.rules.size(), 1u);  // a base with errors is refused whole by the caller
  EXPECT_EQ(parsed.rules[0].name, "A");
}

TEST(RuleParser, MetaRulesMustNameExistingRulesWithoutLoops) {
  struct Case {
    const char* label;
    const char* text;
    const char* rule;
    const char* reason;
  } cases[] = {
      {"unknown name", "rule M\n target meta\n expr NOPE\n" GOOD_TAIL, "M", "unknown rule NOPE"},
      {"self", "rule M\n target meta\n expr M\n" GOOD_TAIL, "M", "depends on itself: M -> M"},
      {"loop of two",
       "rule M\n target meta\n expr N\n" GOOD_TAIL "rule N\n target meta\n expr !M\n" GOOD_TAIL,
       "M", "depends on itself: M -> N -> M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ParsedRules parsed;
    ParseRuleText(c.text, "meta.rules", parsed);
    // The parse itself must succeed, or the errors counted below could come from the parser and
    // not from the reference check.
    ASSERT_TRUE(parsed.errors.empty()) << FormatErrors(parsed.errors);
    CheckRuleReferences(parsed);
    // A loop is reported once although each of its rules depends on itself: for M and N the single
    // error is given to M, with the path "M -> N -> M".
    ASSERT_EQ(parsed.errors.size(), 1u) << FormatErrors(parsed.errors);
    EXPECT_EQ(parsed.errors[0].rule, c.rule);
    EXPECT_EQ(parsed.errors[0].line, 3);
    EXPECT_NE(parsed.errors[0].reason.find(c.reason), std::string::npos)
        << parsed.errors[0].ToString();
  }
}

TEST(RuleParser, AFolderIsReadInNameOrderAndNamesAreUniqueAcrossFiles) {
  ScratchFolder folder;
  // The file b.rules is written before a.rules, so finding A first shows sorting by name rather
  // than order of creation.
  folder.Write("b.rules", "rule B\n target body\n pattern /b/\n" GOOD_TAIL);
  folder.Write("a.rules", "rule A\n target meta\n expr B\n" GOOD_TAIL);
  // Its text would be an error if it were parsed, so the clean result below also shows that files
  // with another ending are skipped.
  folder.Write("notes.txt", "not a rule file");
  ParsedRules parsed = ParseRuleFolder(folder.path());
  ASSERT_TRUE(parsed.errors.empty()) << FormatErrors(parsed.errors);
  ASSERT_EQ(parsed.rules.size(), 2u);
  EXPECT_EQ(parsed.rules[0].name, "A");  // a meta rule may name a rule of a later file
  EXPECT_EQ(parsed.rules[1].name, "B");

  folder.Write("c.rules", "\nrule B\n target body\n pattern /c/\n" GOOD_TAIL);
  parsed = ParseRuleFolder(folder.path());
  ASSERT_EQ(parsed.errors.size(), 1u);
  // From a folder, a rule's file is the folder path joined with the file name, not the bare name.
  EXPECT_EQ(parsed.errors[0].file, (folder.path() / "c.rules").string());
  EXPECT_EQ(parsed.errors[0].line, 2);
  EXPECT_NE(parsed.errors[0].reason.find("b.rules:1"), std::string::npos);
}

// An empty folder gives an error and not an empty set of rules, so a wrong path cannot pass for a
// base in which nothing fires.
TEST(RuleParser, AFolderWithoutRulesIsAnError) {
  ScratchFolder folder;
  ParsedRules parsed = ParseRuleFolder(folder.path());
  ASSERT_EQ(parsed.errors.size(), 1u);
  EXPECT_NE(parsed.errors[0].reason.find("no *.rules file"), std::string::npos);

  // A folder that does not exist comes back as an ordinary error in the result; the test would
  // fail if an exception escaped.
  parsed = ParseRuleFolder(folder.path() / "absent");
  ASSERT_EQ(parsed.errors.size(), 1u);
  EXPECT_NE(parsed.errors[0].reason.find("cannot read the folder"), std::string::npos);
}

}  // namespace
}  // namespace as::engine::rules
