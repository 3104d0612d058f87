// The engine's stores per message on the labelled corpus: word splitting, feature
// extraction, classification against a model learned from the whole corpus, learning one
// message, opening that model as a process starts (through SQL and from its snapshot), the local
// database's look-up with 100,000 entries (index only, and from the text with its fingerprint),
// loading those entries, both stores together as the checks ask them, and one ban.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/detection/mail_decoder.h"
#include "services/engine/learning/classifier.h"
#include "services/engine/localdb/local_database.h"
#include "services/engine/store/local_store.h"
#include "services/engine/text/words.h"

namespace {

using engine::learning::Classifier;
using engine::learning::Label;
using engine::learning::MessageText;

constexpr size_t kEntries = 100000;

std::filesystem::path CorpusRoot() {
  const char* dir = std::getenv("AS_CORPUS_DIR");
  return dir ? dir : AS_SOURCE_DIR "/../shared/corpus";
}

struct Labelled {
  MessageText text;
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
      messages.push_back({detection::DecodeMail(raw.str()), label == "spam"});
    }
    if (messages.empty()) std::cerr << "no corpus under " << CorpusRoot() << "\n";
    return messages;
  }();
  return corpus;
}

// One data folder for the whole run, as the engine has.
std::filesystem::path Scratch(std::string_view name) {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "engine-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::path(pattern);
  }();
  return folder / name;
}

Classifier& TrainedClassifier() {
  static Classifier* classifier = [] {
    auto* c = new Classifier(Scratch(engine::kModelFile));
    std::vector<Classifier::Example> batch;
    for (const Labelled& m : Corpus()) {
      batch.push_back({&m.text, m.spam ? Label::kSpam : Label::kHam});
    }
    c->Learn(batch);
    return c;
  }();
  return *classifier;
}

void BM_SplitWords(benchmark::State& state) {
  const auto& corpus = Corpus();
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& body = corpus[i++ % corpus.size()].text.body;
    engine::text::WordReader reader(body);
    std::string_view word;
    size_t words = 0;
    while (reader.Next(word)) ++words;
    benchmark::DoNotOptimize(words);
    bytes += body.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SplitWords);

void BM_ExtractFeatures(benchmark::State& state) {
  const auto& corpus = Corpus();
  engine::learning::FeatureExtractor extractor;
  engine::learning::Features features;
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const MessageText& m = corpus[i++ % corpus.size()].text;
    extractor.Extract(m, features);
    bytes += m.body.size();
    benchmark::DoNotOptimize(features.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ExtractFeatures);

void BM_ScoreFeatures(benchmark::State& state) {
  const auto& corpus = Corpus();
  Classifier& classifier = TrainedClassifier();
  std::vector<engine::learning::Features> features(corpus.size());
  engine::learning::FeatureExtractor extractor;
  for (size_t m = 0; m < corpus.size(); ++m) extractor.Extract(corpus[m].text, features[m]);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(classifier.Classify(features[i++ % features.size()]).probability);
  }
}
BENCHMARK(BM_ScoreFeatures);

void BM_Classify(benchmark::State& state) {
  const auto& corpus = Corpus();
  Classifier& classifier = TrainedClassifier();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(classifier.Classify(corpus[i++ % corpus.size()].text).probability);
  }
  state.counters["tokens"] = static_cast<double>(classifier.totals().tokens);
}
BENCHMARK(BM_Classify);

// One message learned and unlearned again, each its own transaction, on the full model.
void BM_LearnAndUnlearnOne(benchmark::State& state) {
  const auto& corpus = Corpus();
  Classifier& classifier = TrainedClassifier();
  MessageText fresh = corpus[0].text;
  size_t n = 0;
  for (auto _ : state) {
    fresh.subject = "variant " + std::to_string(n++);
    classifier.Learn(fresh, Label::kSpam);
    classifier.Unlearn(fresh);
  }
}
BENCHMARK(BM_LearnAndUnlearnOne)->Unit(benchmark::kMicrosecond);

// A process's start on the full model: every row read through SQL (0), or the snapshot
// beside the file read in one go (1).
void BM_OpenModel(benchmark::State& state) {
  const bool snapshot = state.range(0) != 0;
  Classifier& trained = TrainedClassifier();
  std::string error;
  if (!trained.SaveSnapshot(error)) state.SkipWithError(error.c_str());
  engine::learning::ClassifierOptions options;
  options.snapshot = snapshot;
  bool started_from_snapshot = false;
  for (auto _ : state) {
    Classifier opened(trained.file(), options);
    started_from_snapshot = opened.started_from_snapshot();
    benchmark::DoNotOptimize(opened.totals().tokens);
  }
  if (started_from_snapshot != snapshot) state.SkipWithError("the snapshot was not used as asked");
  state.counters["tokens"] = static_cast<double>(trained.totals().tokens);
}
BENCHMARK(BM_OpenModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::string SyntheticText(std::mt19937_64& random) {
  std::string text;
  for (int w = 0; w < 60; ++w) text += " w" + std::to_string(random() % 5000);
  return text;
}

// 100,000 entries written straight into the file in one transaction (a hundred thousand
// FULL-synchronous bans would time the disk, not the index), then opened as the service does.
const std::filesystem::path& FilledDatabase() {
  static const std::filesystem::path file = [] {
    const auto path = Scratch(engine::kLocalDatabaseFile);
    { engine::localdb::LocalDatabase create(path); }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO bans(digest, signature, shingles, note, created) "
                       "VALUES(?1, ?2, ?3, 'synthetic', 0)",
                       -1, &insert, nullptr);
    std::mt19937_64 random(42);
    for (size_t i = 0; i < kEntries; ++i) {
      const auto fp = engine::localdb::MakeFingerprint(SyntheticText(random));
      sqlite3_bind_blob(insert, 1, fp.digest.data(), static_cast<int>(fp.digest.size()),
                        SQLITE_TRANSIENT);
      // Little-endian on the machines this runs on, as the store writes it.
      sqlite3_bind_blob(insert, 2, fp.signature.data(), static_cast<int>(fp.signature.size() * 4),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, fp.shingles);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
  }();
  return file;
}

engine::localdb::LocalDatabase& FilledLocalDatabase() {
  static engine::localdb::LocalDatabase* db = new engine::localdb::LocalDatabase(FilledDatabase());
  return *db;
}

void BM_LocalDatabaseLoad(benchmark::State& state) {
  const auto& file = FilledDatabase();
  for (auto _ : state) {
    engine::localdb::LocalDatabase db(file);
    benchmark::DoNotOptimize(db.size());
  }
  state.counters["entries"] = static_cast<double>(kEntries);
}
BENCHMARK(BM_LocalDatabaseLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// The look-up proper: the fingerprint is made once per message by the engine.
void BM_LocalDatabaseFindIndex(benchmark::State& state) {
  auto& db = FilledLocalDatabase();
  std::vector<engine::localdb::Fingerprint> probes;
  for (const Labelled& m : Corpus())
    probes.push_back(engine::localdb::MakeFingerprint(m.text.body));
  size_t i = 0, hits = 0;
  for (auto _ : state) hits += db.Find(probes[i++ % probes.size()]).has_value();
  state.counters["entries"] = static_cast<double>(db.size());
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_LocalDatabaseFindIndex);

// A banned text with a changed first line: a near-duplicate hit.
void BM_LocalDatabaseFindNearDuplicate(benchmark::State& state) {
  auto& db = FilledLocalDatabase();
  std::mt19937_64 random(42);
  std::string text = SyntheticText(random);  // the first entry
  text.replace(0, 10, " greeting changed");
  const auto probe = engine::localdb::MakeFingerprint(text);
  for (auto _ : state) {
    auto match = db.Find(probe);
    if (!match) state.SkipWithError("near duplicate not found");
    benchmark::DoNotOptimize(match);
  }
}
BENCHMARK(BM_LocalDatabaseFindNearDuplicate);

// From the decoded text: fingerprint and look-up.
void BM_LocalDatabaseFindText(benchmark::State& state) {
  auto& db = FilledLocalDatabase();
  const auto& corpus = Corpus();
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& body = corpus[i++ % corpus.size()].text.body;
    bytes += body.size();
    benchmark::DoNotOptimize(db.Find(body));
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_LocalDatabaseFindText);

// What the checks ask of the stores per message: classification and local database look-up
// from one pass over the words, with the model of the whole corpus and 100,000 entries.
void BM_Examine(benchmark::State& state) {
  const auto& corpus = Corpus();
  TrainedClassifier();
  FilledDatabase();
  static engine::LocalStore* store = new engine::LocalStore(Scratch(""));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store->Examine(corpus[i++ % corpus.size()].text));
}
BENCHMARK(BM_Examine);

// One ban with its FULL-synchronous commit, into the database of 100,000 entries.
void BM_LocalDatabaseBan(benchmark::State& state) {
  auto& db = FilledLocalDatabase();
  std::mt19937_64 random(7);
  for (auto _ : state) db.Ban(SyntheticText(random), "bench");
}
BENCHMARK(BM_LocalDatabaseBan)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
