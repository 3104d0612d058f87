// The user's white and black lists through the plug-in: sender addresses matched with the
// project's wildcard rules, phrases looked for in the subject and the text with their weights.
#include <cstdlib>
#include <cstring>

#include "tests/engine_service/engine_service_fixture.h"

namespace engine_service_test {
namespace {

// Fills the user's lists after the base SetUp and before the first Check, which starts the task
// with these settings. Carol matches both a white and a black address rule, so her case shows
// which list prevails.
class Lists : public EngineServiceTest {
 protected:
  void SetUp() override {
    EngineServiceTest::SetUp();
    cAsBwList& user = User();
    user.WhiteAddresses.Append(cAsBwListRule(u"*@friends.example"));
    user.BlackAddresses.Append(cAsBwListRule(u"*@spammer.example"));
    user.BlackAddresses.Append(cAsBwListRule(u"carol@friends.example"));  // white wins
    user.WhitePhrases.Append(cAsBwListRule(u"project falcon"));
    user.BlackPhrases.Append(cAsBwListRule(u"garden gnome sale"));
    user.BlackPhrases.Append(cAsBwListRule(u"free * today"));
    // Lowered to 30, where the phrases that decide alone are reported with 100.
    cAsBwListRule light(u"cheap garden chairs");
    light.Weight = 30;
    user.BlackPhrases.Append(light);
    // Mail's default subject is "Notes from the meeting", so if this rule were obeyed, it would
    // hit nearly every message here that gives no subject of its own.
    cAsBwListRule off(u"meeting");
    off.Enabled = 0;
    user.BlackPhrases.Append(off);
  }
};

// Worded like an advance-fee scam, so that a verdict of 0 speaks for the white list and not for a
// harmless text.
constexpr char kScam[] =
    "I am a barrister and need your help with the transfer of the funds of my client, strictly "
    "confidential. You were named next of kin.";

TEST_F(Lists, SendersAndPhrasesDecide) {
  const struct {
    const char* name;
    std::string message;
    int32_t verdict;
    Entry entry;  // the list's finding in the report
    const char* status;
  } cases[] = {
      {"white sender over a scam",
       Mail({"From: Carol <carol@friends.example>"}, kScam),
       0,
       {2, 100, "carol@friends.example"},
       "trusted: sender carol@friends.example on the white list (*@friends.example)"},
      {"black sender of a plain letter",
       Mail({"From: Dan <DAN@Spammer.Example>"}, "Shall we meet at noon?"),
       2,
       {3, 100, "DAN@Spammer.Example"},
       "black list: sender DAN@Spammer.Example (*@spammer.example)"},
      {"white phrase over a scam",
       Mail({}, std::string(kScam) + "\nRe: Project Falcon"),
       0,
       {4, 100, "project falcon"},
       "trusted: white phrases \"project falcon\""},
      {"black phrase in the subject",
       Mail({"Subject: GARDEN GNOME SALE"}, "Shall we meet?"),
       2,
       {5, 100, "garden gnome sale"},
       "black phrases \"garden gnome sale\""},
      {"black phrase with wildcards",
       Mail({}, "Come by, free pizza today at noon."),
       2,
       {5, 100, "free * today"},
       "black phrases \"free * today\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Check(c.message);
    ASSERT_TRUE(o.reported);
    EXPECT_EQ(o.verdict, c.verdict) << o.Status();
    EXPECT_TRUE(o.Has(c.entry.kind, c.entry.value)) << c.entry.kind;
    bool detailed = false;
    for (const Entry& e : o.entries)
      detailed |= e.kind == c.entry.kind && e.detail == c.entry.detail;
    EXPECT_TRUE(detailed) << c.entry.detail;
    ASSERT_FALSE(o.status.empty());
    // The deciding list must come first, ahead of any other finding.
    EXPECT_EQ(o.status.front(), c.status);
  }
}

TEST_F(Lists, ALightPhraseWeighsInWithoutDeciding) {
  const Outcome plain = Check(PlainLetter());
  const Outcome light =
      Check(Mail({}, "Hi Bob,\n\nthe cheap garden chairs arrived, shall we meet at noon?\n"));
  EXPECT_EQ(light.verdict, 0) << light.Status();
  EXPECT_TRUE(light.Has(5, 30));  // the rule's weight, as the plug-in looks it up
  EXPECT_TRUE(light.Says("black phrases 30%")) << light.Status();
  EXPECT_TRUE(light.Says("black phrases: \"cheap garden chairs\"")) << light.Status();
  // The engine's probability takes the phrase's share: 1 - (1 - p)(1 - 0.3) >= 30 %.
  const auto percent = [](const Outcome& o) {
    // Reads the number behind the fixed prefix: "not spam 34%" gives 34. It relies on the first
    // line starting with "not spam ", and gives -1 when there is no status.
    return o.status.empty() ? -1 : std::atoi(o.status.front().c_str() + std::strlen("not spam "));
  };
  EXPECT_LT(percent(plain), 30) << plain.Status();
  EXPECT_GE(percent(light), 30) << light.Status();
  // The phrase adds 0.3 * (1 - p). With p = 0.05 the result is 1 - 0.95 * 0.7 = 0.335, a rise of
  // 28 points; even at p = 0.3 it is 21, so the bound of 30 on the plain letter makes 20 a fair
  // minimum.
  EXPECT_GE(percent(light), percent(plain) + 20);
  EXPECT_FALSE(plain.Says("black phrases")) << plain.Status();
}

TEST_F(Lists, ADisabledRuleAndAnUnusedListFindNothing) {
  // Dan's address matches the black rule, so only this switch keeps him off the report. It is set
  // before Check starts the task.
  User().UseBlackAddresses = 0;
  const Outcome o = Check(Mail({"From: Dan <dan@spammer.example>"}, "About the meeting."));
  EXPECT_EQ(o.verdict, 0) << o.Status();
  // A list that is switched off leaves no entry at all, unlike one that ran without a match, which
  // leaves an entry of value 0.
  EXPECT_FALSE(o.HasKind(3));
  EXPECT_TRUE(o.Has(5, 0));  // the phrase list ran and found nothing
}

}  // namespace
}  // namespace engine_service_test
