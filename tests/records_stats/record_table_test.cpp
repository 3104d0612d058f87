// Every record type of the statistics, request, engine and report families: the host knows it,
// makes it with its own type id and size, and it is based on exactly its chain.
#include <algorithm>
#include <set>
#include <vector>

#include "plugin/records/antispam_statistics.h"
#include "plugin/records/ask_plugin.h"
#include "plugin/records/engine_records.h"
#include "plugin/records/local_db_report.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/records/report_records.h"
#include "plugin/records/requests.h"
#include "plugin/records/train_params.h"
#include "records_stats_fixture.h"

namespace {

using RecordTable = RecordsStatsTest;

// The id that a record answers to through cSerializable itself. Every record in the table must
// accept it, and TrainParams_t, which has no id of its own, reports it as its type id.
constexpr tDWORD kSerializable = 0xFFFFFFFF;

// One expected row: what the host's description and a freshly made record must both agree with.
struct TypeCase {
  const char* name;
  tDWORD id;
  tDWORD size;
  std::vector<tDWORD> chain;  // besides its own id and 0xFFFFFFFF
};

// Takes the size from the compiler's layout of T, so a field added to the struct but not to the
// host's description shows up as a size mismatch.
template <class T>
TypeCase Case(const char* name, tDWORD id, std::vector<tDWORD> chain = {}) {
  return {name, id, static_cast<tDWORD>(sizeof(T)), std::move(chain)};
}

// Built once, on the first call, and shared by reference between AllIds and the tests. A chain
// lists all the ancestors and not just the direct base: cAntispamStatisticsEx names 0x9C556000 and
// also 0x160200, which lies below that. The order within a chain does not matter, since it is only
// searched.
const std::vector<TypeCase>& Cases() {
  static const std::vector<TypeCase> cases = {
      Case<cTaskStatistics>("cTaskStatistics", 0x00160200),
      Case<cAntispamStatistics>("cAntispamStatistics", 0x9C556000, {0x160200}),
      Case<cAntispamStatisticsEx>("cAntispamStatisticsEx", 0x9C550500, {0x9C556000, 0x160200}),
      Case<cUrlFltStatData>("cUrlFltStatData", 0x55F00600),
      Case<cAntispamVerdict>("cAntispamVerdict", 0x9C550E00),
      Case<cAntispamAskPlugin>("cAntispamAskPlugin", 0x9C550C00),
      Case<cAntispamLocalDbReport>("cAntispamLocalDbReport", 0x9C551100),
      Case<cMCProcessParams>("cMCProcessParams", 0x9C440800),
      Case<cAntispamTrainRequest>("cAntispamTrainRequest", 0x9C550100),
      Case<cAntispamTrainRequestEx>("cAntispamTrainRequestEx", 0x9C550600),
      Case<cAntispamLocalDbRequest>("cAntispamLocalDbRequest", 0x9C551000),
      Case<qivflt::CQivFltUserParams>("CQivFltUserParams", 0x0FA50100),
      Case<qivflt::CQivFltSession>("CQivFltSession", 0x0FA50200),
      Case<qivflt::CQivFltResult>("CQivFltResult", 0x0FA50300),
      Case<qivflt::CUrlCollection>("CUrlCollection", 0x0FA50400),
      Case<cDetectObjectInfo>("cDetectObjectInfo", 0x000F0600, {0xF0400, 0x161600}),
      Case<cInfectedObjectInfo>("cInfectedObjectInfo", 0x000F0500, {0xF0600, 0xF0400, 0x161600}),
      Case<cProtectionSettings>("cProtectionSettings", 0x000F5100, {0xF5200, 0x200, 0x600}),
      Case<cAntiMalwareReportEvent>("cAntiMalwareReportEvent", 0xBF870C00,
                                    {0xF0800, 0xF0500, 0xF0600, 0xF0400, 0x161600}),
      Case<cAPhishExReportEvent>("cAPhishExReportEvent", 0x0FB80100,
                                 {0xF0800, 0xF0500, 0xF0600, 0xF0400, 0x161600}),
      Case<cAPhishExPhishingDetect>("cAPhishExPhishingDetect", 0x0FB80300),
  };
  return cases;
}

// Every id a record might wrongly claim: all of the table's, their levels, and the settings'.
std::set<tDWORD> AllIds() {
  // These ids are in no row of the table, apart from kSerializable, which every record accepts.
  // The others must be refused by all the records, so they catch a type that says yes too easily.
  std::set<tDWORD> ids = {kSerializable, 0x400, 0x500, 0x9C555000, 0x9C550A00, 0x9C550900};
  for (const TypeCase& c : Cases()) {
    ids.insert(c.id);
    ids.insert(c.chain.begin(), c.chain.end());
  }
  return ids;
}

// Looks each type up, creates it through the host, and asks the new record about every known id,
// so that a missing ancestor and a wrongly claimed one both fail.
TEST_F(RecordTable, TheHostMakesEveryTypeWithItsIdSizeAndChain) {
  const std::set<tDWORD> ids = AllIds();
  for (const TypeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const tRecordType* type = nullptr;
    // The lookup must succeed before type is read, since it starts as null. A failed assertion
    // ends the whole test, so the rows after it are not tried.
    ASSERT_EQ(Root()->sys->FindRecordType(Root(), c.id, &type), 0);
    EXPECT_EQ(type->size, c.size);

    void* memory = nullptr;
    ASSERT_EQ(Root()->sys->NewRecord(Root(), c.id, &memory), 0);
    const auto* record = static_cast<const cSerializable*>(memory);
    EXPECT_EQ(record->GetTypeId(), c.id);
    EXPECT_EQ(record->GetSize(), c.size);
    EXPECT_EQ(record->Tag, 1u);
    for (tDWORD id : ids) {
      // The relation goes one way: cAntispamStatistics accepts 0x160200 from its chain but must
      // refuse 0x9C550500, the id of the Ex record built on top of it.
      const bool in_chain = id == c.id || id == kSerializable ||
                            std::find(c.chain.begin(), c.chain.end(), id) != c.chain.end();
      EXPECT_EQ(record->IsBasedOn(id), in_chain) << std::hex << "id 0x" << id;
    }
    // The host made the record, so the host takes it back. The checks above are expectations and
    // not assertions, so a failing one still reaches this call.
    EXPECT_EQ(Root()->sys->DeleteRecord(Root(), memory), 0);
  }
}

// TrainParams_t adds fields but overrides none of the answers of cSerializable: it reports the
// base's id and size and refuses to copy in either direction, even with its own type.
TEST_F(RecordTable, TrainParamsKeepEveryOperationOfTheBase) {
  TrainParams_t params(TrainParams_t::kTrainNotSpam);
  TrainParams_t other;
  cAntispamStatisticsEx stats;
  EXPECT_EQ(params.GetTypeId(), kSerializable);
  EXPECT_EQ(params.GetSize(), sizeof(cSerializable));
  for (tDWORD id : AllIds()) EXPECT_EQ(params.IsBasedOn(id), id == kSerializable) << id;
  for (const bool exact : {false, true}) {
    for (const bool merge : {false, true}) {
      // Both flags are tried in every combination, because neither an inexact match nor a merge
      // may open a way around the refusal.
      EXPECT_EQ(params.Assign(other, exact, merge), ts::errObjectBadType);
      EXPECT_EQ(params.Assign(stats, exact, merge), ts::errObjectBadType);
    }
    EXPECT_EQ(params.AssignTo(other, exact), ts::errObjectBadType);
  }
  // The refused calls must have left the fields alone: Action is still the value that
  // kTrainNotSpam gave it in the constructor.
  EXPECT_EQ(params.Action, 1);
  EXPECT_EQ(params.Reserved1, 0u);
  EXPECT_EQ(params.Reserved2, 0u);
  // The host has no description for it: resetting it changes nothing.
  params.Reset();
  EXPECT_EQ(params.Action, 1);
}

}  // namespace
