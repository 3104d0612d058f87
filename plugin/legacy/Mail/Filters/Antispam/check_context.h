// What one run of the check pipeline shares between its checks: the result being built
// (CheckResult), the run's context (CheckContext), the check mask that lets a check switch
// later ones off, and the one way a check adds a spam probability to the result.
#pragma once

#include <cstdint>

#include "plugin/frame/host_string.h"
#include "plugin/records/container_vectors.h"
#include "sdk/tessel/object.h"

class cAntispamSettings;
class cAntispamStatisticsEx;
class cAsBwList;

namespace antispam_impl {

class CContentDumper;

// What one Process of the engine found. The caller owns it; a new one is all zero.
struct CheckResult {
  double Rating = 0.0;  // 0.0 to 1.0
  // One "X-QIVFlt-Status" header line each, as the engine service gave them.
  as::records::StringVector StatusTexts;
  int32_t Level = 0;  // kLevelNotSpam, kLevelProbableSpam or kLevelSpam
};

constexpr int32_t kLevelNotSpam = 0;
constexpr int32_t kLevelProbableSpam = 1;
constexpr int32_t kLevelSpam = 2;

// Bits of the check mask. Each run starts with every bit set; a check that clears a bit keeps
// the checks it gates from running later in the same run.
constexpr tDWORD kCheckMaskAll = 0xFFFFFFFF;
constexpr tDWORD kCheckLists = 0x01;  // the recipient check and the URL reputation check
constexpr tDWORD kCheckText = 0x10;   // the text preparation and the non-Latin check

// Handed to every check of one run. It lives for that run only and refers to what the run
// owns (thresholds, result, statistics, mask, dumper) or borrows (settings, user settings).
// Checks change the referred records and the decision-final flag; nothing else.
struct CheckContext {
  hOBJECT Parent = nullptr;   // the filter's parent: the source of the checks' trace lines
  hOBJECT Message = nullptr;  // the message's object-system view
  const cAntispamSettings& Settings;
  const cAsBwList& UserSettings;        // the user's entry in Settings
  const tHostString& UserName;          // the name under which UserSettings were chosen
  const double& SpamThreshold;          // SpamLevelHigh as a fraction
  const double& ProbableSpamThreshold;  // SpamLevelLow as a fraction
  CheckResult& Result;
  cAntispamStatisticsEx& Statistics;  // collects the verdict entries, Rating and Reason
  tDWORD& CheckMask;
  CContentDumper& Dumper;
  // Set by a check that has settled the verdict; the pipeline then stops.
  tDWORD DecisionFinal = 0;
};

// Adds the probability `r` of one finding to the result: rate := 1 - (1 - r)(1 - rate); then
// the level follows the thresholds, and reaching the spam threshold makes the decision final.
void CombineRate(CheckContext& context, double r);

}  // namespace antispam_impl
