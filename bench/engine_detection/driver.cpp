// The whole engine's half of the detection measurement (bench/engine_detection.sh runs it):
//   run   --corpus DIR --folds FILE --bases DIR --out FILE [--components FILE] [--jobs N]
//         [--classifier-weight C --rule-weight W --rule-offset O --max-evidence E]
//         [--strength S --min-deviation D --max-tokens N --rate-pseudo-count A]
//         [--no-rule-features] [--text-part-only]
//         [--no-field-names] [--no-structure] [--dump FILE] [--features FILE]
//         [--feature-names FILE]
//         for each fold, an engine on a data folder of its own learns the other folds through
//         Engine::Learn (MIME, rules, classifier) and checks this one as a check would
//         (Engine::Analyze, Decide); FILE gets path, label, fold and the spam probability the
//         thresholds see, COMPONENTS the classifier's probability and the rule score beside it,
//         DUMP for every message its scores, rule hits and every known token that passes the
//         minimum deviation, strongest first, with its counts (to study the misses), FEATURES
//         for every message its label, fold, rule score and feature hashes (to try other ways
//         of scoring offline without reading the corpus again), FEATURE-NAMES every feature hash
//         of the corpus with its name (to tell the kinds of feature apart offline)
//   score --components FILE --out FILE [--rules-only] [weights as above]
//         the probability again from the components, with other weights or without the
//         classifier
//   tune  --components FILE [--spam-cutoff X]
//         the weights that catch the most spam at the spam cutoff with no ham caught there
//
// The header fields X-Spam-* are the verdicts another filter wrote on the corpus's ham while it
// was collected: they are removed before the engine sees a message, as they are from the
// copies bogofilter reads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "host/components/ascii.h"
#include "services/engine/learning/features.h"
#include "services/engine/service/decision.h"
#include "services/engine/service/engine.h"
#include "services/engine/store/local_store.h"

namespace {

namespace service = engine::service;

struct Sample {
  std::string path;
  bool spam = false;
  int fold = 0;
};

struct Components {
  double classifier = 0.5;
  double rule_score = 0;
  bool has_rules = false;
};

using Options = std::map<std::string, std::string>;

[[noreturn]] void Die(const std::string& message) {
  std::cerr << "engine_detection: " << message << "\n";
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 2; i < argc; ++i) {
    std::string key = argv[i];
    if (key.rfind("--", 0) != 0) Die("bad option " + key);
    key = key.substr(2);
    if (key == "rules-only" || key == "no-rule-features" || key == "text-part-only" ||
        key == "no-field-names" || key == "no-structure") {
      options[key] = "1";
      continue;
    }
    if (i + 1 >= argc) Die("--" + key + " needs a value");
    options[key] = argv[++i];
  }
  return options;
}

std::string Required(const Options& options, const std::string& key) {
  const auto it = options.find(key);
  if (it == options.end()) Die("--" + key + " is required");
  return it->second;
}

service::ScoreWeights Weights(const Options& options) {
  service::ScoreWeights w;
  const auto number = [&](const char* key, double& value) {
    if (const auto it = options.find(key); it != options.end()) value = std::stod(it->second);
  };
  number("classifier-weight", w.classifier_weight);
  number("rule-weight", w.rule_weight);
  number("rule-offset", w.rule_offset);
  number("max-evidence", w.max_evidence);
  return w;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The message without the X-Spam-* fields of its header, continuation lines included.
std::string WithoutForeignVerdicts(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  bool skipping = false;
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find('\n', at);
    end = end == std::string::npos ? message.size() : end + 1;
    const std::string_view line(message.data() + at, end - at);
    if (line == "\n" || line == "\r\n") {
      out.append(message, at, std::string::npos);
      return out;
    }
    const bool continuation = line[0] == ' ' || line[0] == '\t';
    if (!continuation)
      skipping = line.size() >= 6 && host::ascii::EqualNoCase(line.substr(0, 6), "X-Spam");
    if (!skipping) out.append(line);
    at = end;
  }
  return out;
}

std::vector<Sample> ReadFolds(const std::string& path) {
  std::ifstream in(path);
  if (!in) Die("cannot read " + path);
  std::vector<Sample> samples;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Sample s;
    std::string label, fold;
    std::getline(fields, s.path, '\t');
    std::getline(fields, label, '\t');
    std::getline(fields, fold, '\t');
    s.spam = label == "spam";
    s.fold = std::stoi(fold);
    samples.push_back(s);
  }
  return samples;
}

double Score(const Components& c, bool rules_only, const service::ScoreWeights& weights) {
  std::optional<double> classifier;
  if (!rules_only) classifier = c.classifier;
  std::optional<double> rules;
  if (c.has_rules) rules = c.rule_score;
  return service::CombinedProbability(classifier, rules, weights);
}

void WriteScores(const std::string& path, const std::vector<Sample>& samples,
                 const std::vector<double>& scores) {
  std::ofstream out(path);
  out.precision(17);
  for (size_t i = 0; i < samples.size(); ++i)
    out << samples[i].path << '\t' << (samples[i].spam ? "spam" : "ham") << '\t' << samples[i].fold
        << '\t' << scores[i] << '\n';
}

// Experiments on what the classifier reads, beside the engine's own reading.
void Vary(const Options& options, service::Analysis& a) {
  if (options.count("no-rule-features")) a.text.rule_hits.clear();
  if (options.count("text-part-only")) a.text.body = std::string(a.message->Text());
  if (options.count("no-field-names")) a.text.field_names.clear();
  if (options.count("no-structure")) a.text.structure.clear();
}

// The counts a fold learned, rebuilt from the same features the store counts, so that a dump can
// name every token of a message with its probability (a classification names only three). A
// message that is in the corpus twice counts twice here and once in the store.
class FoldCounts {
 public:
  void Learn(const engine::learning::Features& features, bool spam) {
    (spam ? spam_messages_ : ham_messages_) += 1;
    for (uint64_t hash : features.hashes()) {
      engine::learning::TokenCounts& c = counts_[hash];
      (spam ? c.spam : c.ham) += 1;
    }
  }
  std::string Describe(const engine::learning::Features& features,
                       const engine::learning::ScoringParameters& parameters) const {
    const engine::learning::TokenRates rates(spam_messages_, ham_messages_, parameters);
    struct Token {
      size_t index;
      double f;
      engine::learning::TokenCounts counts;
    };
    std::vector<Token> tokens;
    for (size_t i = 0; i < features.size(); ++i) {
      const auto it = counts_.find(features.hashes()[i]);
      if (it == counts_.end()) continue;
      tokens.push_back({i, rates.Probability(it->second), it->second});
    }
    std::sort(tokens.begin(), tokens.end(), [](const Token& a, const Token& b) {
      return std::fabs(a.f - 0.5) > std::fabs(b.f - 0.5);
    });
    std::ostringstream out;
    out.precision(3);
    out << features.size() << " features, " << tokens.size() << " known:";
    for (size_t i = 0;
         i < tokens.size() && std::fabs(tokens[i].f - 0.5) >= parameters.min_deviation; ++i)
      out << " [" << features.Name(tokens[i].index) << " " << tokens[i].f << " "
          << tokens[i].counts.spam << "/" << tokens[i].counts.ham << "]";
    return out.str();
  }

 private:
  std::map<uint64_t, engine::learning::TokenCounts> counts_;
  uint64_t spam_messages_ = 0;
  uint64_t ham_messages_ = 0;
};

int Run(const Options& options) {
  const std::filesystem::path corpus = Required(options, "corpus");
  const std::filesystem::path bases = Required(options, "bases");
  const std::vector<Sample> samples = ReadFolds(Required(options, "folds"));
  const unsigned jobs = options.count("jobs") ? std::stoul(options.at("jobs")) : 4;

  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("engine-detection-" + std::to_string(::getpid()));
  std::filesystem::remove_all(work);
  service::EngineOptions engine_options;
  engine_options.weights = Weights(options);
  auto& fisher = engine_options.store.classifier.parameters;
  if (options.count("strength")) fisher.strength = std::stod(options.at("strength"));
  if (options.count("min-deviation")) fisher.min_deviation = std::stod(options.at("min-deviation"));
  if (options.count("max-tokens")) fisher.max_tokens = std::stoul(options.at("max-tokens"));
  if (options.count("rate-pseudo-count"))
    fisher.rate_pseudo_count = std::stod(options.at("rate-pseudo-count"));

  // Each message read once by the engine as a check reads it, with the rules (which do not
  // learn) and without the stores; each fold's stores then learn and judge what it read.
  std::string error;
  std::shared_ptr<service::Engine> engine =
      service::Engine::Open(bases, work / "base", error, engine_options);
  if (!engine) Die(error);
  if (!engine->base_error().empty()) Die(engine->base_error());
  service::UserParameters reading;
  reading.methods = qivflt::kMethodRules | qivflt::kMethodTestStrings;
  std::vector<service::Analysis> analyses(samples.size());
  {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, jobs); ++t)
      threads.emplace_back([&] {
        for (size_t i = next++; i < samples.size(); i = next++) {
          analyses[i] =
              engine->Analyze(WithoutForeignVerdicts(ReadFile(corpus / samples[i].path)), reading);
          Vary(options, analyses[i]);
        }
      });
    for (std::thread& t : threads) t.join();
  }

  if (options.count("features")) {
    std::ofstream out(options.at("features"));
    engine::learning::FeatureExtractor extractor;
    engine::learning::Features features;
    for (size_t i = 0; i < samples.size(); ++i) {
      extractor.Extract(analyses[i].text, features);
      out << samples[i].path << '\t' << (samples[i].spam ? "spam" : "ham") << '\t'
          << samples[i].fold << '\t'
          << (analyses[i].rules ? std::to_string(analyses[i].rules->score) : "-") << '\t'
          << std::hex;
      for (uint64_t hash : features.hashes()) out << hash << ' ';
      out << std::dec << '\n';
    }
  }
  if (options.count("feature-names")) {
    std::map<uint64_t, std::string> names;
    engine::learning::FeatureExtractor extractor;
    engine::learning::Features features;
    for (const service::Analysis& a : analyses) {
      extractor.Extract(a.text, features);
      for (size_t i = 0; i < features.size(); ++i)
        names.try_emplace(features.hashes()[i], features.Name(i));
    }
    std::ofstream out(options.at("feature-names"));
    for (const auto& [hash, name] : names)
      out << std::hex << hash << std::dec << '\t' << name << '\n';
  }

  std::vector<double> scores(samples.size());
  std::vector<Components> components(samples.size());
  std::vector<std::string> dumps(options.count("dump") ? samples.size() : 0);
  // As many folds as the file names: a 2-fold file trains on one half and checks the other.
  int folds = 0;
  for (const Sample& s : samples) folds = std::max(folds, s.fold + 1);
  std::atomic<int> next_fold{0};
  std::mutex error_mutex;
  std::string failure;
  const service::UserParameters params;
  const auto run_folds = [&] {
    for (int fold = next_fold++; fold < folds; fold = next_fold++) {
      try {
        engine::LocalStore store(work / ("fold" + std::to_string(fold)), engine_options.store);
        std::vector<engine::learning::Classifier::Example> batch;
        for (size_t i = 0; i < samples.size(); ++i)
          if (samples[i].fold != fold)
            batch.push_back({&analyses[i].text, samples[i].spam ? engine::learning::Label::kSpam
                                                                : engine::learning::Label::kHam});
        store.Learn(batch);
        FoldCounts counts;
        engine::learning::FeatureExtractor extractor;
        engine::learning::Features features;
        if (!dumps.empty()) {
          for (size_t i = 0; i < samples.size(); ++i) {
            if (samples[i].fold == fold) continue;
            extractor.Extract(analyses[i].text, features);
            counts.Learn(features, samples[i].spam);
          }
        }
        for (size_t i = 0; i < samples.size(); ++i) {
          if (samples[i].fold != fold) continue;
          service::Analysis a = analyses[i];
          a.classification = store.Examine(a.text).classification;
          const service::Verdict v = service::Decide(a, params, engine_options.weights);
          scores[i] = v.probability;
          Components& c = components[i];
          c.classifier = a.classification->probability;
          c.has_rules = a.rules.has_value();
          if (a.rules) c.rule_score = a.rules->score;
          if (!dumps.empty()) {
            std::ostringstream line;
            line << samples[i].path << '\t' << (samples[i].spam ? "spam" : "ham") << '\t' << fold
                 << '\t' << v.probability << '\t' << c.classifier << '\t' << c.rule_score
                 << "\trules:";
            if (a.rules)
              for (const auto* rule : a.rules->hits)
                line << ' ' << rule->name << '=' << rule->score;
            extractor.Extract(a.text, features);
            line << '\t' << engine::learning::Summary(*a.classification);
            line << '\t' << counts.Describe(features, fisher);
            dumps[i] = line.str();
          }
        }
      } catch (const std::exception& e) {
        const std::lock_guard lock(error_mutex);
        failure = e.what();
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(1u, jobs); ++t) threads.emplace_back(run_folds);
  for (std::thread& t : threads) t.join();
  engine.reset();
  std::filesystem::remove_all(work);
  if (!failure.empty()) Die(failure);

  WriteScores(Required(options, "out"), samples, scores);
  if (!dumps.empty()) {
    std::ofstream out(options.at("dump"));
    for (const std::string& line : dumps) out << line << '\n';
  }
  if (options.count("components")) {
    std::ofstream out(options.at("components"));
    out.precision(17);
    for (size_t i = 0; i < samples.size(); ++i)
      out << samples[i].path << '\t' << (samples[i].spam ? "spam" : "ham") << '\t'
          << samples[i].fold << '\t' << components[i].classifier << '\t'
          << (components[i].has_rules ? std::to_string(components[i].rule_score) : "-") << '\n';
  }
  return 0;
}

std::vector<Components> ReadComponents(const std::string& path, std::vector<Sample>& samples) {
  std::ifstream in(path);
  if (!in) Die("cannot read " + path);
  std::vector<Components> components;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Sample s;
    Components c;
    std::string label, fold, classifier, rules;
    std::getline(fields, s.path, '\t');
    std::getline(fields, label, '\t');
    std::getline(fields, fold, '\t');
    std::getline(fields, classifier, '\t');
    std::getline(fields, rules, '\t');
    s.spam = label == "spam";
    s.fold = std::stoi(fold);
    c.classifier = std::stod(classifier);
    c.has_rules = rules != "-";
    if (c.has_rules) c.rule_score = std::stod(rules);
    samples.push_back(s);
    components.push_back(c);
  }
  return components;
}

int ScoreAgain(const Options& options) {
  std::vector<Sample> samples;
  const std::vector<Components> components =
      ReadComponents(Required(options, "components"), samples);
  const service::ScoreWeights weights = Weights(options);
  std::vector<double> scores;
  for (const Components& c : components)
    scores.push_back(Score(c, options.count("rules-only") != 0, weights));
  WriteScores(Required(options, "out"), samples, scores);
  return 0;
}

int Tune(const Options& options) {
  std::vector<Sample> samples;
  const std::vector<Components> components =
      ReadComponents(Required(options, "components"), samples);
  const double cutoff = options.count("spam-cutoff") ? std::stod(options.at("spam-cutoff")) : 0.9;
  struct Best {
    size_t spam = 0;
    double margin = 0;  // between the highest ham and the cutoff, in log-odds
    service::ScoreWeights weights;
  } best;
  // The classifier's log-odds reach the twenties for mail it is sure of (its text and its form
  // each add theirs), so its weight goes down to a few hundredths and the evidence cap up.
  for (double classifier = 0.04; classifier <= 1.001; classifier += 0.02) {
    for (double weight = 0; weight <= 2.001; weight += 0.1) {
      for (double offset = 0; offset <= 12.001; offset += 0.5) {
        for (double evidence : {4.0, 8.0, 12.0, 16.0, 20.0, 24.0, 28.0}) {
          const service::ScoreWeights w{classifier, evidence, weight, offset};
          size_t spam = 0;
          double top_ham = 0;
          for (size_t i = 0; i < samples.size(); ++i) {
            const double p = Score(components[i], false, w);
            if (samples[i].spam)
              spam += p >= cutoff;
            else
              top_ham = std::max(top_ham, p);
          }
          if (top_ham >= cutoff) continue;
          const double margin =
              std::log(cutoff / (1 - cutoff)) - std::log(std::max(top_ham, 1e-300) / (1 - top_ham));
          if (spam > best.spam || (spam == best.spam && margin > best.margin))
            best = {spam, margin, w};
        }
      }
    }
  }
  std::cout << "classifier weight " << best.weights.classifier_weight << ", rule weight "
            << best.weights.rule_weight << ", rule offset " << best.weights.rule_offset
            << ", max evidence " << best.weights.max_evidence << ": spam caught " << best.spam
            << " of "
            << std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return s.spam; })
            << " with no ham at or above " << cutoff << " (margin " << best.margin
            << " in log-odds)\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: engine_detection run|score|tune [options]");
  const std::string mode = argv[1];
  const Options options = ParseOptions(argc, argv);
  if (mode == "run") return Run(options);
  if (mode == "score") return ScoreAgain(options);
  if (mode == "tune") return Tune(options);
  Die("unknown mode " + mode);
}
