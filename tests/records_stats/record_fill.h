// Distinct field values for the records under test, so that a copy of the wrong level or a
// field left out shows.
#pragma once

#include <string>

#include "plugin/records/antispam_statistics.h"
#include "records_stats_fixture.h"

// Base for tests that pair a fill with a check: the Fill helpers derive the fields from one seed,
// and the Expect helpers recompute them from the same seed. Offsets reach 14, so the seeds of two
// records must lie further apart than that, as 100 and 200 do, for a value to show which record it
// came from.
struct RecordFill : RecordsStatsTest {
  // Each field has its own offset, so two swapped fields fail just as a missed one does.
  static void FillStats(cAntispamStatistics& s, tDWORD seed) {
    s.StatReserved1 = seed + 1;
    s.StatReserved2 = seed + 2;
    s.TimeStart = seed + 3;
    s.TimeFinish = seed + 4;
    s.MessagesProcessed = seed + 5;
    s.SpamDetected = seed + 6;
    s.TbulUrlStats.UrlsLookedUp = seed + 7;
    s.TbulUrlStats.UrlsFound = seed + 8;
    s.PhishingUrlStats.UrlsLookedUp = seed + 9;
    s.PhishingUrlStats.UrlsFound = seed + 10;
  }
  static void ExpectStats(const cAntispamStatistics& s, tDWORD seed) {
    EXPECT_EQ(s.StatReserved1, seed + 1);
    EXPECT_EQ(s.StatReserved2, seed + 2);
    EXPECT_EQ(s.TimeStart, seed + 3);
    EXPECT_EQ(s.TimeFinish, seed + 4);
    EXPECT_EQ(s.MessagesProcessed, seed + 5);
    EXPECT_EQ(s.SpamDetected, seed + 6);
    EXPECT_EQ(s.TbulUrlStats.UrlsLookedUp, seed + 7);
    EXPECT_EQ(s.TbulUrlStats.UrlsFound, seed + 8);
    EXPECT_EQ(s.PhishingUrlStats.UrlsLookedUp, seed + 9);
    EXPECT_EQ(s.PhishingUrlStats.UrlsFound, seed + 10);
  }

  static std::string Label(const char* field, tDWORD seed) {
    // The seed follows the field name in decimal, so field "user" with seed 100 gives "user100".
    return std::string(field) + std::to_string(seed);
  }

  // Every field of the Ex level, and `verdicts` entries of kind seed + i.
  static void FillEx(cAntispamStatisticsEx& s, tDWORD seed, tDWORD verdicts = 2) {
    // ExpectEx leaves these base fields out. A test checks them with ExpectStats, which may need
    // another seed: after an Ex merge the counters are the source's while other fields stay the
    // target's.
    FillStats(s, seed);
    s.ObjectPid = seed + 11;
    Put(s.UserName, Label("user", seed));
    s.Rating = seed / 1000.0;
    // Only 0, 1 and 2 can result, so seeds to be told apart need different remainders: 100 gives
    // 1, 200 gives 2.
    s.ReportVerdict = static_cast<int32_t>(seed % 3);
    Put(s.ObjectName, Label("name", seed));
    Put(s.From, Label("from", seed));
    Put(s.Subject, Label("subject", seed));
    Put(s.ExReserved2, Label("reserved", seed));
    s.Reason = static_cast<int32_t>(seed + 12);
    s.SettingsChanged = seed + 13;
    for (tDWORD i = 0; i < verdicts; ++i) {
      // The entry must exist before its Detail is filled. Index i is the new entry only if the
      // record held no verdicts before.
      ASSERT_EQ(s.AddVerdict(static_cast<int32_t>(seed + i), static_cast<int32_t>(i)), 0);
      Put(s.Verdicts[i].Detail, Label("detail", seed + i));
    }
    Put(s.MessageInfo, Label("info", seed));
    Put(s.TextSnippet, Label("snippet", seed));
    Put(s.MessageId, Label("id", seed));
    s.IsTrainingReport = seed + 14;
  }
  // The Ex level as FillEx left it, apart from the fields a merge takes (outcome = false).
  static void ExpectEx(const cAntispamStatisticsEx& s, tDWORD seed, tDWORD verdicts = 2,
                       bool outcome = true) {
    EXPECT_EQ(s.ObjectPid, seed + 11);
    EXPECT_EQ(Text(s.UserName), Label("user", seed));
    EXPECT_EQ(Text(s.From), Label("from", seed));
    EXPECT_EQ(Text(s.ExReserved2), Label("reserved", seed));
    EXPECT_EQ(s.Reason, static_cast<int32_t>(seed + 12));
    // A wrong count ends the helper here, so the loop below does not index past the entries.
    ASSERT_EQ(s.Verdicts.Count(), verdicts);
    for (tDWORD i = 0; i < verdicts; ++i) {
      EXPECT_EQ(s.Verdicts[i].CheckKind, static_cast<int32_t>(seed + i));
      EXPECT_EQ(s.Verdicts[i].VerdictValue, static_cast<int32_t>(i));
      EXPECT_EQ(Text(s.Verdicts[i].Detail), Label("detail", seed + i));
    }
    EXPECT_EQ(Text(s.MessageInfo), Label("info", seed));
    EXPECT_EQ(Text(s.MessageId), Label("id", seed));
    EXPECT_EQ(s.IsTrainingReport, seed + 14);
    if (outcome) ExpectOutcome(s, seed);
  }
  // The fields a merge of Ex records takes from the source.
  static void ExpectOutcome(const cAntispamStatisticsEx& s, tDWORD seed) {
    // Exact comparison of doubles works because FillEx does the same division.
    EXPECT_EQ(s.Rating, seed / 1000.0);
    EXPECT_EQ(s.ReportVerdict, static_cast<int32_t>(seed % 3));
    EXPECT_EQ(Text(s.ObjectName), Label("name", seed));
    EXPECT_EQ(Bytes(s.TextSnippet), Label("snippet", seed));
    EXPECT_EQ(Text(s.Subject), Label("subject", seed));
    EXPECT_EQ(s.SettingsChanged, seed + 13);
  }
};
