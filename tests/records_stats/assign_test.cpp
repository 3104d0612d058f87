// Assign between records: what the answer is, and which levels a copy reaches.
#include <functional>
#include <iomanip>

#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/ask_plugin.h"
#include "plugin/records/engine_records.h"
#include "plugin/records/local_db_report.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/records/report_records.h"
#include "plugin/records/requests.h"
#include "plugin/records/train_params.h"
#include "record_fill.h"

namespace {

using Assign = RecordFill;

// In these tests an exact Assign is refused with kNotBased and a plain one with kBadType, so the
// code also tells which of the two checks failed.
constexpr tERROR kOk = ts::kOk;
constexpr tERROR kNotBased = ts::errRecordNotBased;
constexpr tERROR kBadType = ts::errObjectBadType;

TEST_F(Assign, AnswersByWhatTheSourceIsBasedOn) {
  // The two expected answers for one pair of types. The plain answer also serves for merging,
  // which is refused in the same cases.
  struct Case {
    tDWORD target;
    tDWORD source;
    tERROR exact;
    tERROR plain;
  };
  // Exact succeeds where the source is of the target's type or derived from it. Plain also
  // succeeds where the two merely share a level above cSerializable: 0x9C550500 from 0x160200 is
  // kNotBased when exact but kOk when plain. Having only cSerializable in common is not enough, as
  // the unrelated pairs show.
  const Case cases[] = {
      {0x9C556000, 0x9C550500, kOk, kOk},             // statistics from the more derived Ex
      {0x160200, 0x9C550500, kOk, kOk},               // task statistics from Ex
      {0x9C550500, 0x9C556000, kNotBased, kOk},       // Ex from its base: the base part only
      {0x9C550500, 0x160200, kNotBased, kOk},         // ... and from the lowest level
      {0x9C550500, 0x9C550500, kOk, kOk},             // same type
      {0x55F00600, 0x9C556000, kNotBased, kBadType},  // an embedded record is not a base
      {0x9C550C00, 0x9C440800, kNotBased, kBadType},  // unrelated
      {0x9C551100, 0x9C551000, kNotBased, kBadType},  // report from request
      {0x9C550100, 0x9C550600, kNotBased, kBadType},  // the two train requests
      {0x0FA50100, 0x0FA50300, kNotBased, kBadType},  // user parameters from a result
      {0x0FA50400, 0x0FA50400, kOk, kOk},             //
      {0xBF870C00, 0x0FB80100, kNotBased, kOk},       // sibling events share cAskObjectAction
      {0x0FB80100, 0xF0600, kNotBased, kOk},          // event from a detection level
      {0xF0500, 0xBF870C00, kOk, kOk},                // threat info from a derived event
      {0xF0600, 0x0FB80100, kOk, kOk},                //
      {0xBF870C00, 0xF5100, kNotBased, kBadType},     // embedded settings are not a base
      {0xF5100, 0x9C555000, kNotBased, kOk},          // protection from anti-spam settings
      {0x0FB80300, 0xBF870C00, kNotBased, kBadType},  // the finding stands alone
      {0x9C550E00, 0x9C550500, kNotBased, kBadType},  //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "target 0x" << c.target << " source 0x" << c.source);
    void* target = nullptr;
    void* source = nullptr;
    // The host makes the records from their ids, so one loop can serve all the types without
    // naming their classes.
    ASSERT_EQ(Root()->sys->NewRecord(Root(), c.target, &target), 0);
    ASSERT_EQ(Root()->sys->NewRecord(Root(), c.source, &source), 0);
    auto& t = *static_cast<cSerializable*>(target);
    auto& s = *static_cast<cSerializable*>(source);
    // The five calls reuse one pair of records, although earlier ones may already have copied.
    // That works because the answer depends on the types and not on the contents.
    EXPECT_EQ(t.Assign(s, true, false), c.exact);
    EXPECT_EQ(t.Assign(s, false, false), c.plain);
    EXPECT_EQ(t.Assign(s, false, true), c.plain) << "merge";
    // AssignTo is the target's Assign with the source as it is.
    EXPECT_EQ(s.AssignTo(t, true), c.exact);
    EXPECT_EQ(s.AssignTo(t, false), c.plain);
    Root()->sys->DeleteRecord(Root(), source);
    Root()->sys->DeleteRecord(Root(), target);
  }
}

TEST_F(Assign, ARecordTakesNothingFromTrainParams) {
  TrainParams_t params;
  cAntispamStatisticsEx stats;
  qivflt::CQivFltSession session;
  EXPECT_EQ(stats.Assign(params, true, false), kNotBased);
  EXPECT_EQ(stats.Assign(params, false, false), kBadType);
  // Merging does not soften the refusal: the type check comes out as kBadType here too, where a
  // merge between related records answers kOk.
  EXPECT_EQ(session.Assign(params, false, true), kBadType);
}

TEST_F(Assign, CopiesExactlyTheLevelsTheSourceShares) {
  {
    SCOPED_TRACE("Ex from plain statistics");
    cAntispamStatisticsEx target;
    cAntispamStatistics source;
    // The second argument is the base the fill values are derived from, so 100 marks the target's
    // own data and 200 the source's. After the copy the statistics must belong to 200, while the
    // level Ex adds must still belong to 100.
    FillEx(target, 100);
    FillStats(source, 200);
    EXPECT_EQ(target.Assign(source, false, false), kOk);
    ExpectStats(target, 200);
    ExpectEx(target, 100);
  }
  {
    SCOPED_TRACE("Ex from task statistics");
    cAntispamStatisticsEx target;
    cTaskStatistics source;
    FillEx(target, 100);
    source.StatReserved1 = 1;
    source.StatReserved2 = 2;
    source.TimeStart = 3;
    source.TimeFinish = 4;
    EXPECT_EQ(target.Assign(source, false, false), kOk);
    EXPECT_EQ(target.StatReserved1, 1u);
    EXPECT_EQ(target.StatReserved2, 2u);
    EXPECT_EQ(target.TimeStart, 3u);
    EXPECT_EQ(target.TimeFinish, 4u);
    // FillEx gave this field 105 from its base of 100. It belongs to the statistics level, above
    // the task statistics, so the copy must not reach it.
    EXPECT_EQ(target.MessagesProcessed, 105u);
    ExpectEx(target, 100);
  }
  {
    SCOPED_TRACE("statistics from Ex");
    cAntispamStatistics target;
    cAntispamStatisticsEx source;
    FillEx(source, 200);
    // Exact is allowed in this direction, because Ex is based on the plain statistics; the
    // source's additional level has no place in the target.
    EXPECT_EQ(target.Assign(source, true, false), kOk);
    ExpectStats(target, 200);
  }
  {
    SCOPED_TRACE("phishing event from anti-malware event: all but the event's own level");
    cAPhishExReportEvent target;
    cAntiMalwareReportEvent source;
    source.ProcessId = 7;
    Put(source.ObjectLabel, "label");
    Put(source.DetectName, "detect");
    source.ObjectAction = 4;
    // The embedded protection settings are a member of a shared level, so their contents travel
    // with that level.
    source.ProtectionSettings.ScanWord2 = 9;
    source.AskWord3 = 0x30;
    source.ReportKind = 5;
    Put(target.EventText, "kept");
    EXPECT_EQ(target.Assign(source, false, false), kOk);
    EXPECT_EQ(target.ProcessId, 7u);
    EXPECT_EQ(Text(target.ObjectLabel), "label");
    EXPECT_EQ(Text(target.DetectName), "detect");
    EXPECT_EQ(target.ObjectAction, 4u);
    EXPECT_EQ(target.ProtectionSettings.ScanWord2, 9u);
    EXPECT_EQ(target.AskWord3, 0x30u);
    // Both events have a ReportKind, but on their own level and not on the shared one. The target
    // therefore keeps its constructed 1 and does not take the source's 5.
    EXPECT_EQ(target.ReportKind, 1u);
    EXPECT_EQ(Text(target.EventText), "kept");
  }
  {
    SCOPED_TRACE("anti-malware event from a detection level");
    cAntiMalwareReportEvent target;
    cDetectObjectInfo source;
    source.ObjectType = 0x10006;
    source.DetectTime = 1234;
    // These two fields lie above the detection level that the source consists of, so they have to
    // survive the copy.
    target.ObjectAction = 4;
    target.AskWord2 = 0x10;
    EXPECT_EQ(target.Assign(source, false, false), kOk);
    EXPECT_EQ(target.ObjectType, 0x10006u);
    EXPECT_EQ(target.DetectTime, 1234u);
    EXPECT_EQ(target.ObjectAction, 4u);
    EXPECT_EQ(target.AskWord2, 0x10u);
  }
  {
    SCOPED_TRACE("protection settings from anti-spam settings: the task settings part");
    cProtectionSettings target;
    cAntispamSettings source;
    source.PolicyWords[3] = 33;
    target.ScanSwitches[0] = 7;
    EXPECT_EQ(target.Assign(source, false, false), kOk);
    EXPECT_EQ(target.PolicyWords[3], 33u);
    // The 2 is the revision that cAntispamSettings is constructed with; it arrives with the task
    // settings level, like the policy word.
    EXPECT_EQ(target.Revision, 2u);
    EXPECT_EQ(target.ScanSwitches[0], 7u);
  }
}

// A failed Assign, and Assign with merge set on a record that does not merge, change nothing.
TEST_F(Assign, LeavesTheTargetAloneWhenRefusedOrMerging) {
  // The rows hold functions and not type ids, because each one sets and checks fields of its own
  // classes.
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // The refused rows give the target distinct values first and expect them back. The merging rows
  // change only the source, so the target must still show what its constructor set, such as kBan
  // for the request or -10 for the status.
  const Case cases[] = {
      {"ask plugin from process params",
       [] {
         cAntispamAskPlugin target;
         cMCProcessParams source;
         target.MailerPid = 1;
         target.ProtocolType = 2;
         target.PluginMask = 3;
         EXPECT_EQ(target.Assign(source, false, false), kBadType);
         EXPECT_EQ(target.MailerPid, 1u);
         EXPECT_EQ(target.ProtocolType, 2u);
         EXPECT_EQ(target.PluginMask, 3u);
       }},
      {"user parameters from a result",
       [] {
         qivflt::CQivFltUserParams target;
         qivflt::CQivFltResult source;
         target.Option0 = 5;
         target.Tail3 = 9;
         EXPECT_EQ(target.Assign(source, true, false), kNotBased);
         EXPECT_EQ(target.Assign(source, false, false), kBadType);
         EXPECT_EQ(target.Option0, 5u);
         EXPECT_EQ(target.Tail3, 9u);
       }},
      {"local-database report, merging",
       [] {
         cAntispamLocalDbReport target;
         cAntispamLocalDbReport source;
         source.Request = cAntispamLocalDbReport::kUnban;
         source.LocalDbId = 77;
         Put(source.ReportUser, "user");
         // Merge takes effect even together with exact: the types match, so the answer is kOk, but
         // nothing is copied.
         EXPECT_EQ(target.Assign(source, true, true), kOk);
         EXPECT_EQ(target.Request, cAntispamLocalDbReport::kBan);
         EXPECT_EQ(target.LocalDbId, 0u);
         EXPECT_TRUE(target.ReportUser.empty());
       }},
      {"process params, merging",
       [] {
         cMCProcessParams target;
         cMCProcessParams source;
         source.ProcessWord2 = 0x41;
         Put(source.ProcessText1, "text");
         EXPECT_EQ(target.Assign(source, false, true), kOk);
         EXPECT_EQ(target.ProcessWord2, 0u);
         EXPECT_TRUE(target.ProcessText1.empty());
       }},
      {"engine result, merging",
       [] {
         qivflt::CQivFltResult target;
         qivflt::CQivFltResult source;
         source.Status = 1;
         // A failed ASSERT leaves only this function, and the loop below goes on with the next
         // row.
         ASSERT_EQ(source.StatusTexts.Append(u"x"), 0);
         EXPECT_EQ(target.Assign(source, false, true), kOk);
         EXPECT_EQ(target.Status, -10);
         EXPECT_TRUE(target.StatusTexts.empty());
       }},
      {"report event, merging",
       [] {
         cAntiMalwareReportEvent target;
         cAntiMalwareReportEvent source;
         source.ObjectStatus = 0x21;
         source.ReportKind = 2;
         EXPECT_EQ(target.Assign(source, false, true), kOk);
         EXPECT_EQ(target.ObjectStatus, 1u);
         EXPECT_EQ(target.ReportKind, 0u);
       }},
      {"phishing finding, merging",
       [] {
         cAPhishExPhishingDetect target;
         // Constructs the finding with the process id 42, which must not reach the target's 0.
         cAPhishExPhishingDetect source(42);
         EXPECT_EQ(target.Assign(source, false, true), kOk);
         EXPECT_EQ(target.ObjectPid, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

TEST_F(Assign, AssignToCopiesAndNeverMerges) {
  cAntispamStatistics target;
  cAntispamStatistics source;
  // The target starts with values of its own, so finding those of base 200 afterwards proves a
  // copy; a merge would have left the 100 ones in place.
  FillStats(target, 100);
  FillStats(source, 200);
  EXPECT_EQ(source.AssignTo(target, true), kOk);
  ExpectStats(target, 200);
}

}  // namespace
