// Statistics of the anti-spam filter: the running totals (cAntispamStatistics) and the context
// and outcome of checking or training one message (cAntispamStatisticsEx), which also counts.
#pragma once

#include <cstdint>

#include "plugin/records/antispam_verdict.h"
#include "plugin/records/record_members.h"
#include "plugin/records/serializable.h"
#include "plugin/records/task_statistics.h"
#include "plugin/records/url_flt_stat_data.h"

class cAntispamStatistics
    : public as::records::Record<cAntispamStatistics, cTaskStatistics, 0x9C556000> {
 public:
  cAntispamStatistics() = default;

  tERROR CopyLevel(const cAntispamStatistics& source);
  // Merging totals adds them up (Accumulate).
  void MergeLevel(const cAntispamStatistics& source);

  tDWORD MessagesProcessed = 0;
  tDWORD SpamDetected = 0;  // probable spam is not counted
  cUrlFltStatData TbulUrlStats;
  cUrlFltStatData PhishingUrlStats;
};

// Folds `source` into the total `target`: the earliest start and the latest finish (an unset
// finish of the source leaves the total unset, since the work it covers has not ended), and
// the counters added with 32-bit wrap-around. The reserved words are left alone.
void Accumulate(cAntispamStatistics& target, const cAntispamStatistics& source);

class cAntispamStatisticsEx
    : public as::records::Record<cAntispamStatisticsEx, cAntispamStatistics, 0x9C550500> {
 public:
  static constexpr int32_t kNoVerdict = -1;
  static constexpr int32_t kNoReason = -100;

  cAntispamStatisticsEx() = default;

  // Merging an Ex record takes the source's counters as they are (not added up) and, unless the
  // target already belongs to another user, the source's outcome of the message.
  tERROR Assign(const cSerializable& source, bool exact, bool merge) override;
  tERROR CopyLevel(const cAntispamStatisticsEx& source);

  // Appends an entry with the check's kind and value and an empty detail. The host's error when
  // the vector cannot grow.
  tERROR AddVerdict(int32_t kind, int32_t value);

  tDWORD ObjectPid = 0;  // the message's "MAILER_PID"
  as::HostString UserName;
  double Rating = 0.0;
  int32_t ReportVerdict = kNoVerdict;
  as::HostString ObjectName;
  as::HostString From;
  as::HostString Subject;
  as::HostString ExReserved2;
  int32_t Reason = kNoReason;
  tDWORD SettingsChanged = 0;
  as::records::RecordVector<cAntispamVerdict> Verdicts;
  as::HostString MessageInfo;
  as::HostBlock TextSnippet;  // narrow text, no terminator
  as::HostString MessageId;
  tDWORD IsTrainingReport = 0;

 private:
  void MergeFrom(const cAntispamStatisticsEx& source);
};
