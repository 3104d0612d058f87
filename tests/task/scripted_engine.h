// An engine that rates every message the same, for tests of the task and its filter manager:
// the check pipeline is not what they are about.
#pragma once

#include <atomic>
#include <memory>

#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"
#include "plugin/records/antispam_statistics.h"

namespace task_test {

struct EngineCounts {
  std::atomic<int> made{0};
  std::atomic<int> checks{0};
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
