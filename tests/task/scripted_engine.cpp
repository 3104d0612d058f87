/*
 * A live ScriptedEngines points a file-wide pointer at its counts and puts Make in place as the
 * engine factory, so engines built deep inside the plugin report to the test that owns the object.
 * While the pointer is null, engines still work but count nothing and refuse nothing.
 */
#include "tests/task/scripted_engine.h"

#include <chrono>
#include <thread>

#include "plugin/records/antispam_settings.h"

namespace task_test {
namespace {

EngineCounts* g_counts = nullptr;

class Engine : public antispam_impl::CAntispamFilter {
 public:
  tERROR Init(tDWORD, const antispam_impl::EngineInitData* data) override {
    if (!g_counts) return ts::kOk;
    EngineCounts& c = *g_counts;
    const int running = ++c.inits_running;
    // Raises the recorded peak without overwriting a higher one from another thread: a failed
    // exchange reloads most, and the loop ends once the stored peak is no lower than running.
    for (int most = c.most_inits_at_once; running > most;)
      if (c.most_inits_at_once.compare_exchange_weak(most, running)) break;
    if (c.init_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(c.init_delay_ms));
    const tDWORD refused = c.refused_spam_level;
    const bool refuse =
        refused && data && data->Settings && data->Settings->SpamLevelHigh == refused;
    --c.inits_running;
    return refuse ? ts::errNotFound : ts::kOk;
  }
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
