// Folding statistics: Accumulate, merging through Assign, and the merge of per-message Ex
// records; and the plain copy of an Ex record's verdicts.
#include "plugin/records/antispam_statistics.h"
#include "record_fill.h"

namespace {

using StatisticsMerge = RecordFill;

constexpr tDWORD kUnset = cTaskStatistics::kTimeUnset;

// Start and finish are combined separately: the earlier start and the later finish win, and kUnset
// has rules of its own. A second part checks that the counters are added.
TEST_F(StatisticsMerge, AccumulateKeepsTheWidestTimesAndAddsTheCounters) {
  struct Case {
    tDWORD start, finish;  // the total's
    tDWORD source_start, source_finish;
    tDWORD expected_start, expected_finish;
  };
  // The two sides treat an unset finish differently. In the total it gives way to the source's
  // 200, but in the source it replaces the total's 200. An unset start in the source is ignored,
  // so 100 stays.
  const Case cases[] = {
      {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset},
      {150, 180, 100, 200, 100, 200},
      {100, 200, 150, 180, 100, 200},
      {kUnset, kUnset, 100, 200, 100, 200},
      {100, 200, 150, kUnset, 100, kUnset},  // an unfinished source leaves the total unfinished
      {100, 200, kUnset, 300, 100, 300},
      {0, 5, 0, 5, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "-" << c.finish << " + " << c.source_start << "-"
                                    << c.source_finish);
    cAntispamStatistics total;
    cAntispamStatistics source;
    total.TimeStart = c.start;
    total.TimeFinish = c.finish;
    source.TimeStart = c.source_start;
    source.TimeFinish = c.source_finish;
    Accumulate(total, source);
    EXPECT_EQ(total.TimeStart, c.expected_start);
    EXPECT_EQ(total.TimeFinish, c.expected_finish);
  }

  cAntispamStatistics total;
  cAntispamStatistics source;
  FillStats(total, 0xFFFFFFF0);  // the counters wrap at 32 bits
  FillStats(source, 100);
  // The start values sit just below the 32-bit limit, so each sum wraps. MessagesProcessed is
  // 0xFFFFFFF5 + 105, which comes out as 94.
  Accumulate(total, source);
  // The two reserved fields are not counters: they keep the total's values, seed + 1 and seed + 2,
  // and nothing is added.
  EXPECT_EQ(total.StatReserved1, 0xFFFFFFF1u);
  EXPECT_EQ(total.StatReserved2, 0xFFFFFFF2u);
  EXPECT_EQ(total.MessagesProcessed, tDWORD{0xFFFFFFF5u + 105u});
  EXPECT_EQ(total.SpamDetected, tDWORD{0xFFFFFFF6u + 106u});
  EXPECT_EQ(total.TbulUrlStats.UrlsLookedUp, tDWORD{0xFFFFFFF7u + 107u});
  EXPECT_EQ(total.TbulUrlStats.UrlsFound, tDWORD{0xFFFFFFF8u + 108u});
  EXPECT_EQ(total.PhishingUrlStats.UrlsLookedUp, tDWORD{0xFFFFFFF9u + 109u});
  EXPECT_EQ(total.PhishingUrlStats.UrlsFound, tDWORD{0xFFFFFFFAu + 110u});
}

// Merging through Assign must give what a direct Accumulate gives, whether the source is of the
// same level or an Ex record. Accumulate has its own test, so its result can serve as the
// expectation here.
TEST_F(StatisticsMerge, MergingStatisticsAccumulatesWhatTheSourceHas) {
  cAntispamStatistics expected;
  cAntispamStatistics from_stats;
  cAntispamStatistics from_ex;
  cAntispamStatistics from_task;
  // All four records start equal, so later differences come only from the source and the way it
  // was merged.
  for (cAntispamStatistics* s : {&expected, &from_stats, &from_ex, &from_task}) FillStats(*s, 10);

  cAntispamStatistics stats_source;
  cAntispamStatisticsEx ex_source;
  FillStats(stats_source, 1000);
  FillEx(ex_source, 1000);
  cTaskStatistics task_source;
  // Times that would widen the target's 13 to 14 if they were folded in, so the unchanged record
  // below proves that they were not.
  task_source.TimeStart = 1;
  task_source.TimeFinish = 5000;

  Accumulate(expected, stats_source);
  EXPECT_EQ(from_stats.Assign(stats_source, true, true), 0);
  // The exact flag does not shut out an Ex source, which is based on the target's type.
  EXPECT_EQ(from_ex.Assign(ex_source, true, true), 0);
  // A source that is only task statistics has nothing to fold in.
  EXPECT_EQ(from_task.Assign(task_source, false, true), 0);

  for (const cAntispamStatistics* s : {&from_stats, &from_ex}) {
    EXPECT_EQ(s->TimeStart, expected.TimeStart);
    EXPECT_EQ(s->TimeFinish, expected.TimeFinish);
    EXPECT_EQ(s->MessagesProcessed, expected.MessagesProcessed);
    EXPECT_EQ(s->SpamDetected, expected.SpamDetected);
    EXPECT_EQ(s->TbulUrlStats.UrlsFound, expected.TbulUrlStats.UrlsFound);
    EXPECT_EQ(s->PhishingUrlStats.UrlsLookedUp, expected.PhishingUrlStats.UrlsLookedUp);
    // Seed 10 gives 11, so the reserved field stayed the target's, as it does with Accumulate.
    EXPECT_EQ(s->StatReserved1, 11u);
  }
  ExpectStats(from_task, 10);

  // Merging a record into itself must not count it twice.
  EXPECT_EQ(from_stats.Assign(from_stats, false, true), 0);
  // Still 15 + 1005 = 1020. Adding the record to itself would have given 2040.
  EXPECT_EQ(from_stats.MessagesProcessed, expected.MessagesProcessed);
}

// Between two Ex records a merge replaces where the plain level adds. The outcome fields follow
// only if the target has no user or both names are equal; the counters are taken in either case.
TEST_F(StatisticsMerge, ExMergeTakesTheCountersAndTheOutcomeOfTheSameUser) {
  struct Case {
    const char* target_user;
    const char* source_user;
    bool outcome_taken;
  };
  const Case cases[] = {
      {"", "a", true},    // a target without a user takes any
      {"a", "a", true},   //
      {"b", "a", false},  // another user's outcome stays out
      {"a", "", false},   //
      {"a", "A", false},  // names compare exactly
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "target '" << c.target_user << "', source '" << c.source_user << "'");
    cAntispamStatisticsEx target;
    cAntispamStatisticsEx source;
    // Different verdict counts, 1 and 3, so that a merge which took the source's verdicts would
    // show in the count.
    FillEx(target, 100, 1);
    FillEx(source, 200, 3);
    // Replaces the names from FillEx, which would differ in every case because they contain the
    // seed.
    Put(target.UserName, c.target_user);
    Put(source.UserName, c.source_user);

    EXPECT_EQ(target.Assign(source, true, true), 0);

    // The counters are the source's, taken as they are rather than added up.
    ExpectStats(target, 200);
    EXPECT_EQ(Text(target.UserName), c.target_user);
    if (c.outcome_taken) {
      ExpectOutcome(target, 200);
    } else {
      ExpectOutcome(target, 100);
    }
    // Everything else, the verdicts included, stays the target's.
    Put(target.UserName, Label("user", 100));
    // The user name was put back to "user100" just before, because ExpectEx compares it with the
    // label. The outcome is left out, having been checked above.
    ExpectEx(target, 100, 1, false);
  }
}

// A source without the Ex level has no user and no outcome, so the merge falls back to adding
// counters and widening times: start 103 of 103 and 203, finish 204 of 104 and 204. All Ex fields
// stay the target's.
TEST_F(StatisticsMerge, ExMergeFromPlainStatisticsAccumulates) {
  cAntispamStatisticsEx target;
  cAntispamStatistics source;
  FillEx(target, 100, 1);
  FillStats(source, 200);
  EXPECT_EQ(target.Assign(source, false, true), 0);
  EXPECT_EQ(target.MessagesProcessed, 105u + 205u);
  EXPECT_EQ(target.TimeStart, 103u);
  EXPECT_EQ(target.TimeFinish, 204u);
  ExpectEx(target, 100, 1);
}

TEST_F(StatisticsMerge, PlainCopyOfExCopiesEveryFieldAndEachVerdict) {
  struct Case {
    tDWORD held, copied;
  };
  // Covers filling an empty list, growing, equal length, shrinking and emptying, so leftovers of a
  // longer target list would show in the count.
  const Case cases[] = {{0, 3}, {1, 3}, {3, 3}, {5, 2}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << " verdicts over " << c.copied);
    cAntispamStatisticsEx target;
    cAntispamStatisticsEx source;
    FillEx(target, 100, c.held);
    FillEx(source, 200, c.copied);
    EXPECT_EQ(target.Assign(source, true, false), 0);
    ExpectStats(target, 200);
    ExpectEx(target, 200, c.copied);
    // Each entry is a copy of its own, not a share of the source's text.
    for (tDWORD i = 0; i < c.copied; ++i)
      EXPECT_NE(target.Verdicts[i].Detail.raw().data, source.Verdicts[i].Detail.raw().data);
  }
}

// Adding entries must not disturb those already there: each one keeps its place, its own text and
// its record type, even after the list had to move its entries.
TEST_F(StatisticsMerge, AddedVerdictsKeepTheirOrderAndDetails) {
  cAntispamStatisticsEx stats;
  for (int32_t i = 0; i < 20; ++i) {  // enough to move the entries more than once
    ASSERT_EQ(stats.AddVerdict(i, i % 2 ? cAntispamVerdict::kDetected : 0), 0);
    Put(stats.Verdicts[static_cast<tDWORD>(i)].Detail, Label("d", static_cast<tDWORD>(i)));
  }
  ASSERT_EQ(stats.Verdicts.Count(), 20u);
  for (tDWORD i = 0; i < 20; ++i) {
    EXPECT_EQ(stats.Verdicts[i].CheckKind, static_cast<int32_t>(i));
    // The literal 100 pins the value of kDetected, which the loop above used by name.
    EXPECT_EQ(stats.Verdicts[i].VerdictValue, i % 2 ? 100 : 0);
    EXPECT_EQ(Text(stats.Verdicts[i].Detail), Label("d", i));
    EXPECT_EQ(stats.Verdicts[i].GetTypeId(), cAntispamVerdict::kTypeId);
  }
}

}  // namespace
