/*
 * Gathers the descriptors of the record classes into one table, each with the type id, the size
 * and the functions that construct, destroy and copy one class. Classes that serve as a level of
 * other records, such as cTaskHeader and cAskObjectAction, have no entry of their own.
 */
#include "plugin/records/record_types.h"

#include <vector>

#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/ask_plugin.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/engine_records.h"
#include "plugin/records/local_db_report.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/records/report_records.h"
#include "plugin/records/requests.h"
#include "plugin/records/task_settings_per_user_item.h"

namespace as::records {

// The table is built on the first call and not changed afterwards, so the returned span stays
// valid for later callers. A class that is to be created by its type id needs a line here.
std::span<const tRecordType> AllRecordTypes() {
  // One line per record type the host creates, copies or resets.
  static const std::vector<tRecordType> kTypes = {
      DescribeRecord<cAntispamSettings>(),
      DescribeRecord<cTaskSettingsPerUserItem>(),
      DescribeRecord<cAsBwList>(),
      // Statistics, verdicts and requests.
      DescribeRecord<cTaskStatistics>(),
      DescribeRecord<cAntispamStatistics>(),
      DescribeRecord<cAntispamStatisticsEx>(),
      DescribeRecord<cUrlFltStatData>(),
      DescribeRecord<cAntispamVerdict>(),
      DescribeRecord<cAntispamAskPlugin>(),
      DescribeRecord<cAntispamLocalDbReport>(),
      DescribeRecord<cMCProcessParams>(),
      DescribeRecord<cAntispamTrainRequest>(),
      DescribeRecord<cAntispamTrainRequestEx>(),
      DescribeRecord<cAntispamLocalDbRequest>(),
      // Engine records.
      DescribeRecord<qivflt::CQivFltUserParams>(),
      DescribeRecord<qivflt::CQivFltSession>(),
      DescribeRecord<qivflt::CQivFltResult>(),
      DescribeRecord<qivflt::CUrlCollection>(),
      // Report records.
      DescribeRecord<cInfectedObjectInfo>(),
      DescribeRecord<cDetectObjectInfo>(),
      DescribeRecord<cProtectionSettings>(),
      DescribeRecord<cAntiMalwareReportEvent>(),
      DescribeRecord<cAPhishExReportEvent>(),
      DescribeRecord<cAPhishExPhishingDetect>(),
  };
  return kTypes;
}

// The pointer is read as a cSerializable without a check, so it must point at the start of a
// record; null answers 0.
tDWORD RecordTypeOf(const void* record) {
  return record ? static_cast<const cSerializable*>(record)->GetTypeId() : 0;
}

}  // namespace as::records
