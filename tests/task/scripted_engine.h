// An engine that rates every message the same, for tests of the task and its filter manager:
// the check pipeline is not what they are about. Its Init can be made to refuse settings and
// to take its time, so that tests can see settings changes fail and overlap.
#pragma once

#include <atomic>
#include <memory>

#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"
#include "plugin/records/antispam_statistics.h"

namespace task_test {

struct EngineCounts {
  std::atomic<int> made{0};
  std::atomic<int> checks{0};
  // Init refuses settings whose SpamLevelHigh is this value (0: it refuses none).
  std::atomic<tDWORD> refused_spam_level{0};
  std::atomic<int> init_delay_ms{0};
  std::atomic<int> inits_running{0};
  std::atomic<int> most_inits_at_once{0};
};

class ScriptedEngines {
 public:
  ScriptedEngines();
  ~ScriptedEngines();
  EngineCounts counts;

 private:
  antispam_impl::ScopedEngineFactoryOverride override_;
};

}  // namespace task_test
