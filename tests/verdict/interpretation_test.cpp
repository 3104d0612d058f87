// The engine's answer turned into verdict entries, Rating, Reason, rate, level and decision.
#include "plugin/legacy/Mail/Filters/Antispam/qivflt_wrapper.h"
#include "plugin/mailtext/content_dumper.h"
#include "plugin/records/bw_list_rule.h"
#include "tests/verdict/verdict_fixture.h"

namespace verdict_test {
namespace {

using Interpretation = VerdictTest;

struct Lists {
  std::vector<std::u16string> white_addresses, black_addresses, white_phrases, black_phrases;
};

struct Switches {
  tDWORD white_addresses = 1, white_phrases = 1, black_addresses = 1, black_phrases = 1, extra = 0;
};
constexpr Switches kAllLists{};
constexpr Switches kNoLists{0, 0, 0, 0, 0};
constexpr Switches kExtraOnly{0, 0, 0, 0, 1};

struct Case {
  const char* name;
  int32_t status;
  Lists lists;
  std::vector<tDWORD> flags;
  Switches use;
  tDWORD low, high;
  double rate_before;
  std::vector<Entry> entries;
  double rating;
  int32_t reason;
  double rate;
  int32_t level;
  tDWORD final;
};

const std::vector<Entry> kNoneFound = {{3, 0, u""}, {2, 0, u""}, {5, 0, u""}, {4, 0, u""}};

std::vector<Entry> Plus(std::vector<Entry> a, const std::vector<Entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Entry k21{21, 0, u""};
const Entry k38{38, 0, u""};

TEST_F(Interpretation, StatusListsAndFlagsGiveEntriesAndRate) {
  // clang-format off
  const Case cases[] = {
      {"spam", 1, {}, {}, kAllLists, 60, 90, 0.0,
       Plus(kNoneFound, {k21, k38, {39, 90, u""}}), 0.9, 39, 0.9, 2, 1},
      {"probable spam", 2, {}, {}, kAllLists, 60, 90, 0.0,
       Plus(kNoneFound, {k21, k38, {39, 60, u""}}), 0.6, 39, 0.6, 1, 0},
      {"probable spam on a rate already there", 2, {}, {}, kAllLists, 60, 90, 0.5,
       Plus(kNoneFound, {k21, k38, {39, 60, u""}}), 0.6, 39, 0.8, 1, 0},
      {"rate rounded to whole percent", 2, {}, {}, kAllLists, 57, 90, 0.0,
       Plus(kNoneFound, {k21, k38, {39, 57, u""}}), 0.57, 39, 0.57, 1, 0},
      {"not spam", 0, {}, {}, kAllLists, 60, 90, 0.0,
       Plus(kNoneFound, {k21, k38, {39, 0, u""}}), 0.0, 39, 0.0, 0, 0},
      {"not spam, checked", 3, {}, {}, kAllLists, 60, 90, 0.0,
       Plus(kNoneFound, {k21, k38, {39, 0, u""}}), 0.0, 39, 0.0, 0, 0},
      {"black address with black phrases only", 4, {{}, {}, {}, {u"cheap pills"}}, {}, kAllLists,
       60, 90, 0.0,
       {{3, 0, u""}, {2, 0, u""}, {5, 30, u"cheap pills"}, {4, 0, u""}, k21, k38, {5, 100, u""}},
       1.0, 5, 1.0, 2, 1},
      {"black address found", 4, {{}, {u"eve@example.com"}, {}, {u"unlisted"}}, {}, kAllLists,
       60, 90, 0.0,
       {{3, 100, u"eve@example.com"}, {2, 0, u""}, {5, 100, u"unlisted"}, {4, 0, u""}, k21, k38},
       0.0, 9, 1.0, 2, 1},
      {"white address and phrase", 0, {{u"amy@example.com"}, {}, {u"hello"}, {}}, {}, kAllLists,
       60, 90, 0.0,
       {{3, 0, u""}, {2, 100, u"amy@example.com"}, {5, 0, u""}, {4, 100, u"hello"}, k21, k38,
        {39, 0, u""}},
       0.0, 39, 0.0, 0, 0},
      {"trusted", 5, {}, {}, kAllLists, 60, 90, 0.0,
       Plus(kNoneFound, {k21, k38}), 0.0, 9, 0.0, 0, 0},
      {"engine error", -1, {}, {}, kAllLists, 60, 90, 0.0,
       Plus(kNoneFound, {k21, k38, {39, 0, u""}}), 0.0, 39, 0.0, 0, 0},
      {"result untouched", -10, {}, {}, kAllLists, 60, 90, 0.0,
       Plus(kNoneFound, {k21, k38, {39, 0, u""}}), 0.0, 39, 0.0, 0, 0},
      {"engine failed", -20, {}, {}, kAllLists, 60, 90, 0.0,
       Plus(kNoneFound, {k21, k38, {39, 0, u""}}), 0.0, 39, 0.0, 0, 0},
      {"unknown status", 9, {}, {}, kAllLists, 60, 90, 0.0,
       Plus(kNoneFound, {k21, k38, {39, 0, u""}}), 0.0, 39, 0.0, 0, 0},
      {"no lists in use", 1, {{u"amy@example.com"}, {u"eve@example.com"}, {u"hi"}, {u"buy"}}, {},
       kNoLists, 60, 90, 0.0,
       {k21, k38, {39, 90, u""}}, 0.9, 39, 0.9, 2, 1},
      {"every MIME flag", 0, {}, {24, 25, 26, 27, 28}, kNoLists, 60, 90, 0.0,
       {{20, 0, u""}, {32, 0, u""}, {36, 0, u""}, {37, 0, u""}, {38, 100, u""}, {39, 0, u""}},
       0.0, 39, 0.0, 0, 0},
      {"MIME flags give a reason without a rate", 5, {}, {28, 26}, kNoLists, 60, 90, 0.0,
       {k21, {36, 0, u""}, {38, 100, u""}}, 0.0, 38, 0.0, 0, 0},
      {"extra rules weigh black phrases", 0, {{}, {}, {}, {u"win big", u"cheap pills"}}, {},
       kExtraOnly, 60, 90, 0.0,
       {{5, 40, u"win big"}, {5, 30, u"cheap pills"}, k21, k38, {39, 0, u""}},
       0.0, 39, 0.0, 0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cAntispamSettings task_settings;
    task_settings.SpamLevelLow = c.low;
    task_settings.SpamLevelHigh = c.high;
    cAsBwList& user = UserOf(task_settings);
    user.UseWhiteAddresses = c.use.white_addresses;
    user.UseWhitePhrases = c.use.white_phrases;
    user.UseBlackAddresses = c.use.black_addresses;
    user.UseBlackPhrases = c.use.black_phrases;
    user.UseExtraRules = c.use.extra;
    cAsBwListRule pills(u"cheap pills");
    pills.Weight = 30;
    ASSERT_EQ(user.BlackPhrases.Append(pills), 0);
    cAsBwListRule win(u"win big");
    win.Weight = 40;
    ASSERT_EQ(user.ExtraRules.Append(win), 0);
    ASSERT_EQ(user.ExtraRules.Append(pills), 0);  // black phrases are searched first

    qivflt::CQivFltResult answer;
    answer.Status = c.status;
    for (const auto& t : c.lists.white_addresses) answer.WhiteAddresses.Append(t);
    for (const auto& t : c.lists.black_addresses) answer.BlackAddresses.Append(t);
    for (const auto& t : c.lists.white_phrases) answer.WhitePhrases.Append(t);
    for (const auto& t : c.lists.black_phrases) answer.BlackPhrases.Append(t);
    for (tDWORD f : c.flags) answer.MimeFlags.Append(f);
    answer.StatusTexts.Append(u"engine: first");
    answer.StatusTexts.Append(u"engine: second");

    as::HostString name;
    const double high = c.high / 100.0, low = c.low / 100.0;
    antispam_impl::CheckResult result;
    result.Rating = c.rate_before;
    result.StatusTexts.Append(u"stale");
    cAntispamStatisticsEx statistics;
    tDWORD mask = antispam_impl::kCheckMaskAll;
    antispam_impl::CContentDumper dumper(task_settings.DumpFolder, u"test", 0);
    antispam_impl::CheckContext context{root, nullptr, task_settings, user, name,  high,
                                        low,  result,  statistics,    mask, dumper};
    context.DecisionFinal = c.status == 5 ? 1 : 0;  // a trusted answer takes a decision back

    antispam_impl::InterpretEngineResult(answer, context);

    EXPECT_EQ(EntriesOf(statistics), c.entries);
    EXPECT_DOUBLE_EQ(statistics.Rating, c.rating);
    EXPECT_EQ(statistics.Reason, c.reason);
    EXPECT_DOUBLE_EQ(result.Rating, c.rate);
    EXPECT_EQ(result.Level, c.level);
    EXPECT_EQ(context.DecisionFinal, c.final);
    EXPECT_EQ(mask, c.status == 5 ? ~antispam_impl::kCheckText : antispam_impl::kCheckMaskAll);
    ASSERT_EQ(result.StatusTexts.Count(), 2u);
    EXPECT_EQ(result.StatusTexts.Text(1), u"engine: second");
  }
  EXPECT_TRUE(Traced("CQivFltWrapper: Engine checking error", 300));
  EXPECT_TRUE(Traced("CQivFltWrapper: Unknown result status", 300));
  EXPECT_TRUE(Traced("CQivFltWrapper: Black phrase [cheap pills]", 500));
  EXPECT_TRUE(Traced("CQivFltWrapper: Message from MS Exchange detected", 500));
}

}  // namespace
}  // namespace verdict_test
