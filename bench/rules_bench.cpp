// The rule bases: compiling the shipped rule files, loading the compiled set, and scanning
// the labelled corpus message by message. The messages are read and decoded before the clock
// starts (AS_CORPUS_DIR, by default the corpus folder beside the clone); only the scan is
// timed. Goals on one core: a compile of the shipped bases within 5 s, a scan well under
// 100 us per average message.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "services/engine/rules/rule_parser.h"
#include "services/engine/rules/rule_set.h"
#include "services/engine/rules/tools/corpus_decode.h"

namespace {

namespace rules = as::engine::rules;
namespace tools = as::engine::rules::tools;

const std::filesystem::path kShippedRules = std::filesystem::path(AS_SOURCE_DIR) / "bases/rules";

std::shared_ptr<const rules::RuleSet> CompileShipped() {
  rules::ParsedRules parsed = rules::ParseRuleFolder(kShippedRules);
  std::vector<rules::RuleError> errors = parsed.errors;
  auto set = errors.empty() ? rules::RuleSet::Compile(std::move(parsed.rules), errors) : nullptr;
  if (!set) std::fprintf(stderr, "%s\n", rules::FormatErrors(errors).c_str());
  return set;
}

struct Corpus {
  std::vector<tools::DecodedMessage> decoded;
  std::vector<rules::ScanInput> inputs;
  std::size_t bytes = 0;
};

const Corpus& TheCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    for (const tools::LabelledMessage& m : tools::ReadLabels(tools::DefaultCorpus())) {
      std::ifstream in(m.path, std::ios::binary);
      std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      c.bytes += bytes.size();
      c.decoded.push_back(tools::DecodeForScan(std::move(bytes)));
    }
    for (const tools::DecodedMessage& d : c.decoded) c.inputs.push_back(d.View());
    return c;
  }();
  return corpus;
}

void BM_CompileShippedBases(benchmark::State& state) {
  for (auto _ : state) {
    auto set = CompileShipped();
    if (!set) {
      state.SkipWithError("the shipped bases do not compile");
      return;
    }
    state.counters["rules"] = static_cast<double>(set->rules().size());
  }
}
BENCHMARK(BM_CompileShippedBases)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadCompiledSet(benchmark::State& state) {
  const auto set = CompileShipped();
  if (!set) {
    state.SkipWithError("the shipped bases do not compile");
    return;
  }
  const std::string bytes = set->Serialize();
  std::string error;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rules::RuleSet::Deserialize(bytes, error));
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_LoadCompiledSet)->Unit(benchmark::kMicrosecond);

// One iteration scans one message of the corpus, in turn; the time is per average message.
void BM_ScanCorpusMessage(benchmark::State& state) {
  const auto set = CompileShipped();
  const Corpus& corpus = TheCorpus();
  if (!set || corpus.inputs.empty()) {
    state.SkipWithError("no rule set or no corpus");
    return;
  }
  std::size_t i = 0;
  double score = 0;
  for (auto _ : state) {
    score += set->Scan(corpus.inputs[i]).score;
    i = i + 1 == corpus.inputs.size() ? 0 : i + 1;
  }
  benchmark::DoNotOptimize(score);
  state.counters["messages"] = static_cast<double>(corpus.inputs.size());
  state.counters["avg_bytes"] =
      static_cast<double>(corpus.bytes) / static_cast<double>(corpus.inputs.size());
}
BENCHMARK(BM_ScanCorpusMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
