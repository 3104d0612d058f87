// CheckBody per message on the shared corpus (AS_CORPUS_DIR, by default the corpus folder
// beside the clone), with the scripted engine service answering at once from the message's
// own text, so that what is measured is the pipeline's own work: the checks, the host calls
// they make, and the service's MIME objects. The message views are made once, outside the
// timing, as the filter object makes them before it calls the engine.
//
// Goal: at most 100 us per average message on one core.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "host/components/message_stream.h"
#include "host/runtime/host.h"
#include "plugin/frame/entry.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/task_settings_per_user.h"
#include "tests/support/scripted_engine_service.h"

namespace {

constexpr uintmax_t kMaxMessageBytes = 4u << 20;

std::vector<std::string> LoadCorpus() {
  std::vector<std::string> messages;
  const char* dir = std::getenv("AS_CORPUS_DIR");
  const std::filesystem::path root = dir ? dir : AS_SOURCE_DIR "/../shared/corpus";
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->file_size() > kMaxMessageBytes) continue;
    const auto ext = it->path().extension();
    if (ext == ".md" || ext == ".tsv") continue;
    std::ifstream file(it->path(), std::ios::binary);
    messages.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return messages;
}

// A host with the plug-in started, a task, the scripted service and an engine, and every
// corpus message as a stream with its parsed view.
struct World {
  explicit World(bool tracing) {
    host.faults().no_trace_function = !tracing;
    as::PluginEntry(host.Root(), 100, nullptr);
    const tHostServices* sys = host.Services();
    sys->CreateObject(host.Root(), &task, ts::IID_TASK, ts::PID_ANTISPAM, 0);
    sys->SetObject(task, ts::pgTASK_OWNER, host.Root());
    sys->CreateObjectDone(task);
    service = std::make_unique<test_support::ScriptedEngineService>(host);

    auto settings = std::make_shared<cAntispamSettings>();
    as::HostString name;
    as::StrAssign(name, u"Default");
    if (auto* item = FindUserSettings(*settings, name, true))
      if (auto* user = item->Settings.As<cAsBwList>()) user->CheckNonLatin = 1;
    engine = std::make_unique<antispam_impl::CZTAntispamFilter>();
    antispam_impl::EngineInitData data{settings, task};
    engine->Init(0, &data);

    for (const std::string& bytes : LoadCorpus()) {
      hOBJECT stream = nullptr;
      if (host::MessageStream::Create(host, host.Root(), bytes, &stream) < 0) continue;
      test_support::EngineAnswer answer;
      answer.parts = {{0, test_support::FirstTextPart(bytes)}};
      service->SetAnswer(stream, answer);
      wrapped.push_back(std::make_unique<CAntispamCaller::CObjectToCheck_hObject>(stream));
      views.push_back(std::make_unique<CAntispamCaller::CObjectToCheck_hOS>(*wrapped.back()));
      bytes_total += bytes.size();
    }
  }
  ~World() {
    views.clear();
    engine.reset();
    service.reset();
  }

  host::Host host;
  hOBJECT task = nullptr;
  std::unique_ptr<test_support::ScriptedEngineService> service;
  std::unique_ptr<antispam_impl::CZTAntispamFilter> engine;
  std::vector<std::unique_ptr<CAntispamCaller::CObjectToCheck_hObject>> wrapped;
  std::vector<std::unique_ptr<CAntispamCaller::CObjectToCheck_hOS>> views;
  size_t bytes_total = 0;
};

void CheckBodyPerMessage(benchmark::State& state) {
  const bool tracing = state.range(0) != 0;
  World world(tracing);
  if (world.views.empty()) {
    state.SkipWithError("no corpus: set AS_CORPUS_DIR to a folder of messages");
    return;
  }
  size_t next = 0;
  for (auto _ : state) {
    antispam_impl::CheckResult result;
    cAntispamStatisticsEx statistics;
    benchmark::DoNotOptimize(world.engine->CheckBody(world.views[next]->Os, result, statistics));
    if (++next == world.views.size()) {
      next = 0;
      if (tracing) {
        state.PauseTiming();
        world.host.ClearTraces();
        state.ResumeTiming();
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["messages"] = static_cast<double>(world.views.size());
  state.counters["avg_bytes"] =
      static_cast<double>(world.bytes_total) / static_cast<double>(world.views.size());
}
// 0: the host's trace output missing, so only the plug-in's side of tracing is paid;
// 1: every trace line rendered and kept by the host.
BENCHMARK(CheckBodyPerMessage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
