#include "tests/task/scripted_engine.h"

namespace task_test {
namespace {

EngineCounts* g_counts = nullptr;

class Engine : public antispam_impl::CAntispamFilter {
 public:
  tERROR Init(tDWORD, const antispam_impl::EngineInitData*) override { return ts::kOk; }
  tERROR GetStatistics(cAntispamStatistics*) override { return ts::kOk; }
  tERROR Process(CAntispamCaller::CObjectToCheck*, antispam_impl::CheckResult* result, tDWORD,
                 cAntispamStatisticsEx*) override {
    if (g_counts) ++g_counts->checks;
    result->Rating = 0.95;
    return ts::kOk;
  }
};

std::shared_ptr<antispam_impl::CAntispamFilter> Make() {
  if (g_counts) ++g_counts->made;
  return std::make_shared<Engine>();
}

}  // namespace

ScriptedEngines::ScriptedEngines() : override_(&Make) {
  g_counts = &counts;
}
ScriptedEngines::~ScriptedEngines() {
  g_counts = nullptr;
}

}  // namespace task_test
