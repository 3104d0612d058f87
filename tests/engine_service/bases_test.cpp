// Base compilation as the updater has the task ask for it: a new base replaces the old one
// whole and stays after a restart; a base with a bad rule is refused, named by file, line and
// rule, and the base in use stays.
#include <fstream>

#include "tests/engine_service/engine_service_fixture.h"

namespace engine_service_test {
namespace {

class Bases : public EngineServiceTest {
 protected:
  void SetUp() override {
    EngineServiceTest::SetUp();
    rules_ = Scratch("bases") / "rules";
    std::filesystem::create_directories(rules_);
    Write("a.rules",
          "rule ZEBRA_CROSSING\n"
          "  target   body\n"
          "  pattern  /zebra crossing/i\n"
          "  score    2.0\n"
          "  describe The text mentions a zebra crossing\n");
    Reinstall(rules_.parent_path());
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(rules_ / name) << text;
  }

  bool Traced(const std::string& text, tDWORD level) const {
    for (const host::TraceLine& line : Traces())
      if (line.level == level && line.text.find(text) != std::string::npos) return true;
    return false;
  }

  std::filesystem::path rules_;
};

const std::string kScam =
    "I am a barrister and need your help with the transfer of the funds of my client, strictly "
    "confidential. You were named next of kin.";

TEST_F(Bases, AFailedCompileKeepsTheBaseInUse) {
  // The base compiled for the program is in use until the task has the new one compiled.
  EXPECT_TRUE(Check(Mail({}, kScam)).Says("rule META_SCAM_LETTER"));
  ASSERT_EQ(CompileBases(), 0);
  EXPECT_TRUE(Traced("CompileBases: 1 rules in use", 400));
  EXPECT_TRUE(Check(Mail({}, "Mind the zebra crossing.")).Says("rule ZEBRA_CROSSING 2.0"));
  EXPECT_FALSE(Check(Mail({}, kScam)).Says("rule META_SCAM_LETTER")) << "replaced whole";

  Write("b.rules",
        "rule BROKEN_RULE\n"
        "  target   body\n"
        "  pattern  /unclosed (group/\n"
        "  score    1.0\n"
        "  describe Never compiles\n");
  EXPECT_NE(CompileBases(), 0);
  EXPECT_TRUE(Traced("b.rules:3: rule BROKEN_RULE: ", 300));
  EXPECT_TRUE(Traced("the base is refused; 1 rules of the former base stay in use", 300));
  EXPECT_TRUE(Check(Mail({}, "Mind the zebra crossing.")).Says("rule ZEBRA_CROSSING 2.0"));

  // The engine started again on the data folder reads the last base that compiled.
  sys->CloseObject(task);
  task = nullptr;
  Reinstall(rules_.parent_path());
  EXPECT_TRUE(Check(Mail({}, "Mind the zebra crossing.")).Says("rule ZEBRA_CROSSING 2.0"));
}

TEST_F(Bases, AnEngineWithoutABaseStillChecksAndSaysWhy) {
  // A data folder of its own without a compiled base, and rule files that do not compile.
  Write("b.rules", "rule BROKEN_RULE\n  target body\n");
  std::filesystem::remove(data / "rules.compiled");
  Reinstall(rules_.parent_path());
  const Outcome o = Check(Mail({}, kScam));
  ASSERT_TRUE(o.reported);
  EXPECT_EQ(o.verdict, 0);
  EXPECT_TRUE(o.Says("no rule base: ")) << o.Status();
  EXPECT_TRUE(o.Says("b.rules:")) << o.Status();
}

}  // namespace
}  // namespace engine_service_test
