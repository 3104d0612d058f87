// The base in use: compiled sets saved atomically and loaded back, damaged files refused, and
// a failed compile that leaves the set in use and its file as they were.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "services/engine/rules/rule_base.h"
#include "tests/engine_rules/rules_support.h"

namespace as::engine::rules {
namespace {

using test::HitNames;
using test::ScratchFolder;

constexpr const char* kRules =
    "rule SUBJECT_WIN\n target header Subject\n pattern /you won/i\n score 2\n describe Win\n"
    "rule NO_DATE\n target header Date\n test missing\n score 1\n describe No date\n"
    "rule LINK_IP\n target url\n pattern /^http:\\/\\/\\d+\\.\\d+\\.\\d+\\.\\d+/\n score 1.5\n"
    " describe IP link\n"
    "rule BOTH\n target meta\n expr SUBJECT_WIN && LINK_IP\n score 0.5\n describe Both\n";

// Each part triggers a rule of kRules: the Subject matches whatever its case, the missing Date
// header sets off NO_DATE, and the URL has a numeric host. BOTH follows from the first and the
// last.
ScanInput Sample() {
  ScanInput in;
  in.headers = {{"Subject", "You WON a prize"}};
  in.urls = {"http://10.1.2.3/claim"};
  return in;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
  // bytes are on disk before the caller loads the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Rules and compiled output live in separate folders, so listing data_ shows just what the base
// has written. Each test gets a new fixture, hence fresh folders.
class RuleBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { rules_.Write("base.rules", kRules); }
  std::filesystem::path Compiled() const { return data_.path() / kCompiledRulesFile; }

  ScratchFolder rules_;
  ScratchFolder data_;
};

TEST_F(RuleBaseTest, ACompiledSetIsSavedAndLoadsBackTheSame) {
  RuleBase base;
  EXPECT_FALSE(base.Current());
  EXPECT_TRUE(base.Scan(Sample()).hits.empty());  // no set yet: nothing fires

  const CompileReport report = base.Compile(rules_.path(), data_.path());
  ASSERT_TRUE(report.ok) << FormatErrors(report.errors);
  EXPECT_EQ(report.rule_count, 4u);
  // The compiled file must be alone in the folder: a temporary file left behind by saving would
  // show up here.
  EXPECT_EQ(data_.Names(), std::vector<std::string>{std::string(kCompiledRulesFile)});

  const ScanResult compiled = base.Scan(Sample());
  // Hits do not follow the order of the file: LINK_IP comes before NO_DATE, which precedes it in
  // kRules, and the meta rule is last.
  EXPECT_EQ(HitNames(compiled),
            (std::vector<std::string>{"SUBJECT_WIN", "LINK_IP", "NO_DATE", "BOTH"}));
  // The sum of the four scores: 2 + 1.5 + 1 + 0.5.
  EXPECT_DOUBLE_EQ(compiled.score, 5.0);

  // A second base knows nothing of the first, so whatever it finds was read from data_.
  RuleBase restarted;
  std::string error;
  ASSERT_TRUE(restarted.Load(data_.path(), error)) << error;
  const ScanResult loaded = restarted.Scan(Sample());
  EXPECT_EQ(HitNames(loaded), HitNames(compiled));
  EXPECT_DOUBLE_EQ(loaded.score, compiled.score);
  // Unlike the hits, rules() keeps the order of the file, so index 2 is LINK_IP. The fields
  // checked below show that descriptions and source positions are saved along with the patterns.
  const Rule& rule = restarted.Current()->rules()[2];
  EXPECT_EQ(rule.name, "LINK_IP");
  EXPECT_EQ(rule.description, "IP link");
  EXPECT_EQ(rule.file, (rules_.path() / "base.rules").string());
  EXPECT_EQ(rule.line, 11);
  EXPECT_EQ(rule.matcher_line, 13);
}

TEST_F(RuleBaseTest, ADamagedFileIsRefusedAndTheSetInUseStays) {
  RuleBase base;
  ASSERT_TRUE(base.Compile(rules_.path(), data_.path()).ok);
  const std::string good = ReadAll(Compiled());
  // Compared as a pointer further down: a failed load must leave the very same set in place, not
  // an equal one built anew.
  const auto in_use = base.Current();

  struct Case {
    const char* label;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "not a compiled rule set"},
      {"other magic", "XX" + good.substr(2), "not a compiled rule set"},
      {"truncated", good.substr(0, good.size() - 7), "damaged"},
      {"flipped byte",
       [&] {
         std::string b = good;
         // XOR with 0x20 is certain to change the byte, whatever it holds, which writing a fixed
         // value would not be.
         b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x20);
         return b;
       }(),
       "damaged"},
      {"other version",
       [&] {
         std::string b = good;
         // This change alters the content just as the flipped byte does, yet the reason must be
         // "format 99" and not "damaged". The format number therefore has to be judged before the
         // check for damage.
         b[8] = 99;
         return b;
       }(),
       "format 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Replaces the whole file from the good copy, so the damage of one case does not carry into
    // the next.
    WriteAll(Compiled(), c.bytes);
    std::string error;
    EXPECT_FALSE(base.Load(data_.path(), error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(base.Current(), in_use);
  }
  std::filesystem::remove(Compiled());
  std::string error;
  EXPECT_FALSE(base.Load(data_.path(), error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_EQ(base.Current(), in_use);
}

TEST_F(RuleBaseTest, AFailedCompileKeepsTheOldSetAndItsFileAndNamesTheRule) {
  RuleBase base;
  ASSERT_TRUE(base.Compile(rules_.path(), data_.path()).ok);
  const auto in_use = base.Current();
  const std::string saved = ReadAll(Compiled());

  struct Case {
    const char* label;
    const char* text;
    int line;
    const char* rule;
    const char* reason;
  } cases[] = {
      {"pattern the matcher refuses",
       "rule GOOD\n target body\n pattern /fine/\n score 1\n describe d\n"
       "rule LOOKAHEAD\n target body\n pattern /a(?=b)/\n score 1\n describe d\n",
       8, "LOOKAHEAD", "pattern: "},
      {"rule the parser refuses",
       "rule BAD\n target body\n pattern /a/\n score lots\n describe d\n", 4, "BAD",
       "not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rules_.Write("base.rules", c.text);
    const CompileReport report = base.Compile(rules_.path(), data_.path());
    EXPECT_FALSE(report.ok);
    ASSERT_EQ(report.errors.size(), 1u) << FormatErrors(report.errors);
    const RuleError& e = report.errors[0];
    EXPECT_EQ(e.file, (rules_.path() / "base.rules").string());
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.rule, c.rule);
    EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.ToString();
    EXPECT_EQ(report.rule_count, 4u);  // of the set still in use
    EXPECT_EQ(base.Current(), in_use);
    // Byte for byte the same file, so a restart after the failed compile would load the old set.
    EXPECT_EQ(ReadAll(Compiled()), saved);
    EXPECT_EQ(data_.Names(), std::vector<std::string>{std::string(kCompiledRulesFile)});
  }
  // Scanning still uses the four old rules, although base.rules now holds the text of the last
  // case.
  EXPECT_EQ(HitNames(base.Scan(Sample())).size(), 4u);
}

// The rule text here is good and only the saving fails, which fixes the order inside Compile: the
// new set may replace the current one only after its file is written. Otherwise the set in use and
// the one loaded after a restart could differ.
TEST_F(RuleBaseTest, ASetThatCannotBeSavedIsNotPutInUse) {
  RuleBase base;
  ASSERT_TRUE(base.Compile(rules_.path(), data_.path()).ok);
  const auto in_use = base.Current();
  rules_.Write("base.rules", "rule ONLY\n target body\n pattern /x/\n score 1\n describe d\n");
  // The subfolder was never made, and Compile is expected to report that instead of creating it.
  const CompileReport report = base.Compile(rules_.path(), data_.path() / "absent");
  EXPECT_FALSE(report.ok);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].reason.find("cannot create"), std::string::npos)
      << report.errors[0].ToString();
  EXPECT_EQ(base.Current(), in_use);
}

}  // namespace
}  // namespace as::engine::rules
