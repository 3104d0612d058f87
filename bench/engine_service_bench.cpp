// The engine per message of the labelled corpus, each step on its own and all together as a
// check runs them: reading the message (MIME, charsets, HTML), the rule scan, both stores
// (classifier and local database, one call) with a model learned from the whole corpus and a
// thousand bans, the decision with the user's lists, and Engine::Check from the bytes to the
// status. Each iteration is one message, taken in turn, so the time per iteration is the
// average per message.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "services/engine/service/engine.h"
#include "services/engine/service/message_reading.h"
#include "services/engine/store/local_store.h"

namespace {

namespace service = engine::service;

std::filesystem::path CorpusRoot() {
  const char* dir = std::getenv("AS_CORPUS_DIR");
  return dir ? dir : AS_SOURCE_DIR "/../shared/corpus";
}

struct Labelled {
  std::string bytes;
  bool spam;
};

const std::vector<Labelled>& Corpus() {
  static const std::vector<Labelled> corpus = [] {
    std::vector<Labelled> messages;
    std::ifstream labels(CorpusRoot() / "LABELS.tsv");
    std::string line;
    std::getline(labels, line);
    while (std::getline(labels, line)) {
      std::istringstream fields(line);
      std::string path, label;
      std::getline(fields, path, '\t');
      std::getline(fields, label, '\t');
      std::ifstream in(CorpusRoot() / path, std::ios::binary);
      std::ostringstream raw;
      raw << in.rdbuf();
      messages.push_back({raw.str(), label == "spam"});
    }
    if (messages.empty()) std::cerr << "no corpus under " << CorpusRoot() << "\n";
    return messages;
  }();
  return corpus;
}

// The engine of a data folder of the run's own, with the shipped bases, a model learned from
// the corpus and a thousand banned texts.
service::Engine& TrainedEngine() {
  static const std::shared_ptr<service::Engine> engine = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "engine-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::string error;
    auto opened = service::Engine::Open(AS_SOURCE_DIR "/bases", folder, error);
    if (!opened || !opened->base_error().empty())
      throw std::runtime_error(error + opened->base_error());
    service::UserParameters reading;
    reading.methods = qivflt::kMethodRules;
    std::vector<engine::learning::MessageText> texts;
    for (const Labelled& m : Corpus()) texts.push_back(opened->Analyze(m.bytes, reading).text);
    std::vector<engine::learning::Classifier::Example> batch;
    for (size_t i = 0; i < texts.size(); ++i)
      batch.push_back({&texts[i], Corpus()[i].spam ? engine::learning::Label::kSpam
                                                   : engine::learning::Label::kHam});
    auto& store = dynamic_cast<engine::LocalStore&>(opened->store());
    store.Learn(batch);
    for (int i = 0; i < 1000; ++i) {
      engine::learning::MessageText banned;
      banned.body = "banned newsletter number " + std::to_string(i) + " with its own words " +
                    std::to_string(i * 7919);
      store.Ban(banned);
    }
    return opened;
  }();
  return *engine;
}

const std::vector<std::shared_ptr<const engine::mime::Message>>& Parsed() {
  static const auto parsed = [] {
    std::vector<std::shared_ptr<const engine::mime::Message>> out;
    for (const Labelled& m : Corpus())
      out.push_back(
          std::make_shared<const engine::mime::Message>(engine::mime::ParseMessage(m.bytes)));
    return out;
  }();
  return parsed;
}

void BM_Mime(benchmark::State& state) {
  const auto& corpus = Corpus();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine::mime::ParseMessage(corpus[i].bytes));
    i = (i + 1) % corpus.size();
  }
}
BENCHMARK(BM_Mime);

void BM_Rules(benchmark::State& state) {
  const service::Engine& engine = TrainedEngine();
  const auto& parsed = Parsed();
  size_t i = 0;
  for (auto _ : state) {
    const std::string text = service::ReadableText(*parsed[i]);
    const service::ScanSource source(*parsed[i], text);
    benchmark::DoNotOptimize(engine.rule_base().Scan(source.input()));
    i = (i + 1) % parsed.size();
  }
}
BENCHMARK(BM_Rules);

void BM_Stores(benchmark::State& state) {
  service::Engine& engine = TrainedEngine();
  service::UserParameters reading;
  reading.methods = qivflt::kMethodRules;
  std::vector<engine::learning::MessageText> texts;
  for (const Labelled& m : Corpus()) texts.push_back(engine.Analyze(m.bytes, reading).text);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.store().Examine(texts[i]));
    i = (i + 1) % texts.size();
  }
}
BENCHMARK(BM_Stores);

void BM_Check(benchmark::State& state) {
  service::Engine& engine = TrainedEngine();
  const auto& corpus = Corpus();
  service::UserParameters params;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.Check(corpus[i].bytes, params));
    i = (i + 1) % corpus.size();
  }
}
BENCHMARK(BM_Check);

}  // namespace

BENCHMARK_MAIN();
