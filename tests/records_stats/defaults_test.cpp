// What a record holds when it is made, by the plug-in or by the host, and after Reset.
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/ask_plugin.h"
#include "plugin/records/engine_records.h"
#include "plugin/records/local_db_report.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/records/report_records.h"
#include "plugin/records/requests.h"
#include "records_stats_fixture.h"

namespace {

using Defaults = RecordsStatsTest;

// Written as a template so that the same checks serve cAntispamStatistics on its own and the Ex
// record, which ExpectExDefaults passes through here before it looks at its own fields. The checks
// are EXPECTs, so one run reports each wrong field and not just the first.
template <class T>
void ExpectStatisticsDefaults(const T& s) {
  EXPECT_EQ(s.StatReserved1, 0u);
  EXPECT_EQ(s.StatReserved2, 0u);
  // Both times start at all ones, unlike the counters, so a record that was merely zeroed fails
  // here.
  EXPECT_EQ(s.TimeStart, 0xFFFFFFFFu);
  EXPECT_EQ(s.TimeFinish, 0xFFFFFFFFu);
  EXPECT_EQ(s.MessagesProcessed, 0u);
  EXPECT_EQ(s.SpamDetected, 0u);
  // The two url records are visited through pointers, so the checks read the members themselves
  // and not copies. Reading the type id as well shows that each nested record was set up as a
  // record of its own type.
  for (const cUrlFltStatData* u : {&s.TbulUrlStats, &s.PhishingUrlStats}) {
    EXPECT_EQ(u->GetTypeId(), 0x55F00600u);
    EXPECT_EQ(u->UrlsLookedUp, 0u);
    EXPECT_EQ(u->UrlsFound, 0u);
  }
}

void ExpectExDefaults(const cAntispamStatisticsEx& s) {
  ExpectStatisticsDefaults(s);
  EXPECT_EQ(s.ObjectPid, 0u);
  EXPECT_EQ(s.Rating, 0.0);
  // The unset values of these signed fields lie below zero, so 0 is not the default. Reason starts
  // at the same -100 as CheckKind in a new cAntispamVerdict.
  EXPECT_EQ(s.ReportVerdict, -1);
  EXPECT_EQ(s.Reason, -100);
  EXPECT_EQ(s.SettingsChanged, 0u);
  EXPECT_EQ(s.IsTrainingReport, 0u);
  EXPECT_TRUE(s.Verdicts.empty());
  for (const as::HostString* str : {&s.UserName, &s.ObjectName, &s.From, &s.Subject, &s.ExReserved2,
                                    &s.MessageInfo, &s.MessageId})
    EXPECT_TRUE(str->empty());
  EXPECT_EQ(s.TextSnippet.size(), 0u);
}

TEST_F(Defaults, StatisticsAndVerdicts) {
  cAntispamStatistics stats;
  ExpectStatisticsDefaults(stats);
  cAntispamStatisticsEx ex;
  ExpectExDefaults(ex);
  // The same record obtained through HostRecord must match the one declared directly above.
  HostRecord<cAntispamStatisticsEx> made;
  ExpectExDefaults(*made);

  cAntispamVerdict verdict;
  EXPECT_EQ(verdict.CheckKind, -100);
  EXPECT_TRUE(verdict.Detail.empty());
  EXPECT_EQ(verdict.VerdictValue, 100);
  // An ASSERT, because the next lines index Verdicts[0] and need the element to exist. The
  // arguments 24 and 0 replace the defaults -100 and 100, while Detail stays empty.
  ASSERT_EQ(ex.AddVerdict(24, 0), 0);
  EXPECT_EQ(ex.Verdicts[0].CheckKind, 24);
  EXPECT_EQ(ex.Verdicts[0].VerdictValue, 0);
  EXPECT_TRUE(ex.Verdicts[0].Detail.empty());
}

TEST_F(Defaults, RequestsAndReports) {
  cAntispamLocalDbReport report;
  EXPECT_EQ(report.Request, 5u);
  EXPECT_EQ(report.LocalDbId, 0u);
  EXPECT_EQ(report.ReportPid, 0u);

  cAntispamLocalDbRequest request;
  EXPECT_EQ(request.Request, 5u);
  // The default id differs between the two records: 0 in the report above, all 64 bits set here.
  EXPECT_EQ(request.LocalDbId, ~tQWORD{0});  // no id

  cMCProcessParams params;
  EXPECT_EQ(params.Tag, 1u);
  EXPECT_EQ(params.ProcessWord1, 0xFFFFFFFFu);
  EXPECT_EQ(params.ProcessWord2, 0u);
  EXPECT_EQ(params.ProcessWord3, 0u);

  cAntispamTrainRequest train;
  EXPECT_EQ(train.Report, nullptr);
  cAntispamTrainRequestEx train_ex;
  // The plain request only points at a report and starts with null. The Ex request holds one by
  // value, so its report must already carry the full set of defaults.
  ExpectExDefaults(train_ex.Report);

  cAntispamAskPlugin ask;
  EXPECT_EQ(ask.MailerPid + ask.ProtocolType + ask.PluginMask, 0u);
}

TEST_F(Defaults, EngineRecords) {
  qivflt::CQivFltResult result;
  EXPECT_EQ(result.Status, -10);  // untouched by the engine: an error
  EXPECT_EQ(result.Reserved, 0u);
  EXPECT_TRUE(result.StatusTexts.empty());
  EXPECT_TRUE(result.MimeFlags.empty());
  EXPECT_EQ(qivflt::CQivFltSession().SessionId, 0u);

  const qivflt::CQivFltUserParams p;
  EXPECT_EQ(p.Option0, 1u);
  EXPECT_EQ(p.Option1, 0xFFFFFFFFu);
  struct Option {
    // A reference, so that the table reads the entries inside p; p is declared first and outlives
    // it.
    const qivflt::COptionEntry& entry;
    tDWORD number, value;
  };
  // Each row pairs an entry with its expected number and value. The numbers run 10 to 15 for
  // MethodOptions, 16 to 20 for FixedOptions, 24 to 27 for TriggerOptions and 28 for UserOption.
  // Only 16 to 19 start at 0; FixedOptions[4], number 20, starts at 1 like the rest.
  const Option options[] = {
      {p.MethodOptions[0], 10, 1},  {p.MethodOptions[1], 11, 1},  {p.MethodOptions[2], 12, 1},
      {p.MethodOptions[3], 13, 1},  {p.MethodOptions[4], 14, 1},  {p.MethodOptions[5], 15, 1},
      {p.TriggerOptions[0], 24, 1}, {p.TriggerOptions[1], 25, 1}, {p.TriggerOptions[2], 26, 1},
      {p.TriggerOptions[3], 27, 1}, {p.UserOption, 28, 1},        {p.FixedOptions[0], 16, 0},
      {p.FixedOptions[1], 17, 0},   {p.FixedOptions[2], 18, 0},   {p.FixedOptions[3], 19, 0},
      {p.FixedOptions[4], 20, 1},
  };
  for (const Option& o : options) {
    EXPECT_EQ(o.entry.Number, o.number);
    EXPECT_EQ(o.entry.Value, o.value) << "option " << o.number;
  }
  EXPECT_EQ(p.SpamLevelLow, 0u);
  EXPECT_EQ(p.SpamLevelHigh, 0u);
  EXPECT_TRUE(p.WhiteAddresses.empty() && p.WhitePhrases.empty() && p.BlackAddresses.empty() &&
              p.BlackPhrases.empty());
  const tDWORD tail[] = {p.UseWhiteAddresses,
                         p.UseWhitePhrases,
                         p.UseBlackAddresses,
                         p.UseBlackPhrases,
                         p.Tail0,
                         p.Tail1,
                         p.Tail2,
                         p.Tail3};
  // Must keep the order of `tail`, and the loop bound 8 is the length of both arrays. The address
  // lists start with 1 and the phrase lists with 0, then Tail0 to Tail3 hold 3, 1, 2 and 2.
  const tDWORD expected_tail[] = {1, 0, 1, 0, 3, 1, 2, 2};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(tail[i], expected_tail[i]) << "tail word " << i;
}

template <class Event>
void ExpectEventDefaults(const Event& e, tDWORD report_kind) {
  // The two event types share these fields and defaults and differ in ReportKind, so the caller
  // passes that value in.
  EXPECT_EQ(e.ProcessId, ~tQWORD{0});
  for (tDWORD w : e.HeaderWords) EXPECT_EQ(w, 0xFFFFFFFFu);
  EXPECT_EQ(e.ObjectType, 0u);
  EXPECT_EQ(e.ObjectStatus, 1u);
  EXPECT_EQ(e.InfoWord2, 0xFFFFFFFFu);
  EXPECT_TRUE(e.ObjectLabel.empty() && e.DetectName.empty());
  EXPECT_EQ(e.DetectSource + e.DetectMethod + e.DetectVerdict + e.DetectTime, 0u);
  EXPECT_EQ(e.ObjectAction, 1u);
  EXPECT_EQ(e.ObjectHash, 0u);
  EXPECT_EQ(e.InfectedWord2, 0xFFFFFFFFu);
  EXPECT_EQ(e.InfectedWords5[0], 0xFFFFFFFFu);
  EXPECT_EQ(e.InfectedWords5[1], 0xFFFFFFFFu);
  const tDWORD ask[] = {e.AskWord0, e.AskWord1, e.AskWord2, e.AskWord3, e.AskWord4,
                        e.AskWord5, e.AskWord6, e.AskWord7, e.AskWord8};
  // Same order as `ask`: 512 belongs to AskWord1 and AskWord5, 10000 to AskWord7 and 1 to
  // AskWord8.
  const tDWORD expected_ask[] = {0, 512, 0, 0, 0, 512, 0, 10000, 1};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(ask[i], expected_ask[i]) << "AskWord" << i;
  EXPECT_EQ(e.ReportKind, report_kind);

  // A selection is enough here, to show that the event's nested settings were set up; the
  // ProtectionDefaults tests go through all the fields.
  const cProtectionSettings& p = e.ProtectionSettings;
  EXPECT_EQ(p.GetTypeId(), 0xF5100u);
  EXPECT_EQ(p.Revision, 1u);
  EXPECT_FALSE(p.ExtraSettings);
  for (tDWORD w : p.PolicyWords) EXPECT_EQ(w, 0u);
  for (tDWORD w : p.ScanSwitches) EXPECT_EQ(w, 1u);
  EXPECT_EQ(p.ScanLimits[2], 0xFFFFu);
  EXPECT_EQ(p.ScanLevels[0], 100u);
  EXPECT_EQ(p.ScanWord7, 1u);
  EXPECT_FALSE(p.ScanExtra);
  EXPECT_EQ(p.ScanWord8, 0xFFFFFFFFu);
  EXPECT_EQ(p.ProtectionWords[10], 15u);
  EXPECT_EQ(p.ProtectionBytes[0], 1u);
  EXPECT_EQ(p.ProtectionRange.Count(), 0u);
}

TEST_F(Defaults, ReportRecords) {
  cAntiMalwareReportEvent malware;
  ExpectEventDefaults(malware, 0);
  cAPhishExReportEvent phishing;
  ExpectEventDefaults(phishing, 1);
  HostRecord<cAPhishExReportEvent> made;
  ExpectEventDefaults(*made, 1);

  // The constructor argument reaches ObjectPid alone; PhishingKind and Detected keep their default
  // of 1.
  cAPhishExPhishingDetect detect(4321);
  EXPECT_EQ(detect.ObjectPid, 4321u);
  EXPECT_EQ(detect.PhishingKind, 1u);
  EXPECT_EQ(detect.Detected, 1u);
  EXPECT_TRUE(detect.Url.empty() && detect.DetectText.empty());
}

TEST_F(Defaults, ResetGivesTheDefaultsBackAndKeepsTheTag) {
  cAntispamStatisticsEx ex;
  ex.Tag = 7;
  // One change of each sort: a counter shared with the plain statistics, a field of the Ex record
  // and an element in an owned vector.
  ex.MessagesProcessed = 3;
  ex.Reason = 5;
  ASSERT_EQ(ex.AddVerdict(1, 0), 0);
  ex.Reset();
  // Checked separately because ExpectExDefaults does not look at Tag.
  EXPECT_EQ(ex.Tag, 7u);
  ExpectExDefaults(ex);

  cAntiMalwareReportEvent event;
  // Reset has to restore defaults and not just zero the record: ReportKind goes from 3 back to 0,
  // but ObjectAction goes from 4 back to 1.
  event.ReportKind = 3;
  event.ObjectAction = 4;
  event.Reset();
  ExpectEventDefaults(event, 0);
}

}  // namespace
