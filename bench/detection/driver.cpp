// The classifier's half of the detection measurement (bench/detection.sh runs it):
//   folds  --corpus DIR --out FILE           stratified 10-fold split of LABELS.tsv
//   run    --corpus DIR --folds FILE --out FILE [--model chi-square|logistic]
//          [--strength S --min-deviation D] [--rate R --passes N]
//                                            train on nine folds, score the tenth, each fold;
//                                            chi-square is the shipped classifier with its SQLite
//                                            model, logistic the alternative it was chosen over
//   report --ham-cutoff X --spam-cutoff Y --scores NAME=FILE ... [--svg FILE]
//                                            the table of measures and the ROC curves
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/detection/mail_decoder.h"
#include "bench/detection/roc.h"
#include "services/engine/learning/classifier.h"
#include "services/engine/learning/features.h"

namespace {

using engine::learning::FeatureExtractor;
using engine::learning::Features;

// Folds writes fold numbers 0 to 9 and Run loops over the same range. A sample whose fold lies
// outside it would be trained on in every fold and never scored, so fold files have to be made
// again when this changes.
constexpr int kFolds = 10;
// Folds uses the seed as it is for the split; Run adds the fold number for the training order, so
// fold 3 shuffles with 20020804.
constexpr uint64_t kFoldSeed = 20020801;

// Only ReadFolds fills the fold; inside Folds it stays 0, because the number written there comes
// from the sample's place in its shuffled class.
struct Sample {
  std::string path;  // relative to the corpus folder
  bool spam = false;
  int fold = 0;
};

// Being noreturn lets callers use what they have just checked without an else branch, and lets
// main end on a Die. std::exit does not unwind the stack, so destructors of the callers' locals do
// not run.
[[noreturn]] void Die(const std::string& message) {
  std::cerr << "detection_driver: " << message << "\n";
  std::exit(2);
}

// Every option takes exactly one value, and a repeated one collects its values in order: two
// --scores give one key with two entries. The value is taken unchecked, even when it starts with
// "--".
std::map<std::string, std::vector<std::string>> ParseOptions(int argc, char** argv, int first) {
  std::map<std::string, std::vector<std::string>> options;
  for (int i = first; i < argc; ++i) {
    const std::string key = argv[i];
    // The test on i + 1 must come before the ++i below, which would otherwise step past the last
    // argument.
    if (key.rfind("--", 0) != 0 || i + 1 >= argc) Die("bad option " + key);
    options[key.substr(2)].push_back(argv[++i]);
  }
  return options;
}

// A key exists in the map only together with a value, so front() is valid once the key is found.
// Of repeated values the first counts.
std::string Required(const std::map<std::string, std::vector<std::string>>& options,
                     const std::string& key) {
  const auto it = options.find(key);
  if (it == options.end()) Die("--" + key + " is required");
  return it->second.front();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot read " + path.string());
  std::ostringstream bytes;
  // An empty file inserts nothing and sets the failbit on bytes, which does no harm, since only
  // str() is read afterwards.
  bytes << in.rdbuf();
  return bytes.str();
}

int Folds(const std::filesystem::path& corpus, const std::string& out_path) {
  std::ifstream labels(corpus / "LABELS.tsv");
  if (!labels) Die("cannot read " + (corpus / "LABELS.tsv").string());
  std::vector<Sample> spam;
  std::vector<Sample> ham;
  std::string line;
  std::getline(labels, line);  // column names
  while (std::getline(labels, line)) {
    std::istringstream fields(line);
    Sample sample;
    std::string label;
    std::getline(fields, sample.path, '\t');
    std::getline(fields, label, '\t');
    // Rows from other folders of the corpus take no part in the measurement.
    if (sample.path.rfind("sa-public/", 0) != 0) continue;
    // Any label other than "spam" counts as ham here.
    sample.spam = label == "spam";
    (sample.spam ? spam : ham).push_back(sample);
  }
  // Each class dealt round-robin after a fixed shuffle, so every fold has the corpus's share
  // of spam and the same split comes out on every run.
  std::mt19937_64 random(kFoldSeed);
  std::ofstream out(out_path);
  // Both classes draw from one generator, spam first, so a change in the number of spam messages
  // also changes the order of the ham.
  for (auto* group : {&spam, &ham}) {
    // A Fisher-Yates shuffle written out: std::shuffle may draw differently in each standard
    // library, while the output of mt19937_64 is fixed by the standard. The test i > 1 also covers
    // an empty class.
    for (size_t i = group->size(); i > 1; --i) {
      std::swap((*group)[i - 1], (*group)[random() % i]);
    }
    for (size_t i = 0; i < group->size(); ++i) {
      const Sample& s = (*group)[i];
      // With 23 spam messages, folds 0 to 2 get three each and the others two.
      out << s.path << '\t' << (s.spam ? "spam" : "ham") << '\t' << i % kFolds << '\n';
    }
  }
  return 0;
}

// The line order becomes the sample index that Run uses for messages, features and scores alike.
// std::stoi throws when the fold is missing or not a number, and nothing in the driver catches it.
std::vector<Sample> ReadFolds(const std::string& path) {
  std::ifstream in(path);
  if (!in) Die("cannot read " + path);
  std::vector<Sample> samples;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Sample sample;
    std::string label;
    std::string fold;
    std::getline(fields, sample.path, '\t');
    std::getline(fields, label, '\t');
    std::getline(fields, fold, '\t');
    sample.spam = label == "spam";
    sample.fold = std::stoi(fold);
    samples.push_back(sample);
  }
  return samples;
}

// Online logistic regression over the same features, kept here only to be measured beside
// the shipped model: p = σ(b + Σ w·x) with x = 1/sqrt(n) for each of the n features present,
// and one gradient step per message and pass.
class Logistic {
 public:
  explicit Logistic(double rate) : rate_(rate) {}
  // Features never learned add nothing, so an untrained model gives 1 / (1 + 1) = 0.5 for every
  // message.
  double Score(const Features& features) const {
    double sum = bias_;
    const double x = Scale(features);
    for (uint64_t h : features.hashes()) {
      const auto it = weights_.find(h);
      if (it != weights_.end()) sum += it->second * x;
    }
    return 1 / (1 + std::exp(-sum));
  }
  // The error is taken before any weight moves. At rate 3, a first spam message with four features
  // has score 0.5, error 0.5 and x = 0.5: each weight rises by 0.75 and the bias by 1.5. Scored
  // again, its sum is 1.5 + 4 * 0.75 * 0.5 = 3, about 0.95.
  void Learn(const Features& features, bool spam) {
    const double error = (spam ? 1.0 : 0.0) - Score(features);
    const double x = Scale(features);
    for (uint64_t h : features.hashes()) weights_[h] += rate_ * error * x;
    bias_ += rate_ * error;
  }

 private:
  // The squares of the n values add up to 1, so a long message does not push harder than a short
  // one. Without features the result is 0 and only the bias learns.
  static double Scale(const Features& f) {
    return f.size() ? 1 / std::sqrt(static_cast<double>(f.size())) : 0;
  }
  double rate_;
  double bias_ = 0;
  boost::unordered_flat_map<uint64_t, double> weights_;
};

// The chi-square model reads only scoring, the logistic one only rate and passes.
struct RunOptions {
  std::string model = "chi-square";
  engine::learning::ScoringParameters scoring;
  double rate = 3;
  int passes = 1;
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

int Run(const std::filesystem::path& corpus, const std::string& folds_path,
        const std::string& out_path, const RunOptions& options) {
  using Clock = std::chrono::steady_clock;
  const std::vector<Sample> samples = ReadFolds(folds_path);
  std::vector<engine::learning::MessageText> messages;
  messages.reserve(samples.size());
  const auto start = Clock::now();
  for (const Sample& sample : samples) {
    messages.push_back(detection::DecodeMail(ReadFile(corpus / sample.path)));
  }
  std::cerr << "decoded " << samples.size() << " messages in " << Seconds(Clock::now() - start)
            << " s\n";

  // The process id keeps runs that overlap in time from sharing databases.
  const std::filesystem::path work = std::filesystem::temp_directory_path() /
                                     ("detection-" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(work);
  std::ofstream out(out_path);
  // Seventeen significant digits let every double read back exactly, so ties and scores close to 0
  // or 1 reach Report unchanged.
  out.precision(17);
  Clock::duration learning{}, classifying{};
  size_t learned = 0, classified = 0;
  for (int fold = 0; fold < kFolds; ++fold) {
    std::vector<size_t> train;
    for (size_t i = 0; i < samples.size(); ++i) {
      if (samples[i].fold != fold) train.push_back(i);
    }
    // The file from Folds lists all spam before all ham. Unshuffled, the online learner would see
    // each class as one block, and its last steps would all pull the same way.
    std::mt19937_64 random(kFoldSeed + static_cast<uint64_t>(fold));
    for (size_t i = train.size(); i > 1; --i) std::swap(train[i - 1], train[random() % i]);

    std::vector<double> scores(samples.size());
    if (options.model == "logistic") {
      FeatureExtractor extractor;
      std::vector<Features> features(samples.size());
      for (size_t i = 0; i < samples.size(); ++i) extractor.Extract(messages[i], features[i]);
      Logistic logistic(options.rate);
      for (int pass = 0; pass < options.passes; ++pass) {
        for (size_t i : train) logistic.Learn(features[i], samples[i].spam);
      }
      // This scores the training samples as well; the loop at the end of the fold writes only the
      // held-out ones.
      for (size_t i = 0; i < samples.size(); ++i) scores[i] = logistic.Score(features[i]);
    } else {
      // A database per fold keeps what was learned in one fold out of the next, where those
      // messages may be the ones to score.
      const std::filesystem::path file = work / ("fold" + std::to_string(fold) + ".db");
      engine::learning::ClassifierOptions classifier_options;
      classifier_options.parameters = options.scoring;
      engine::learning::Classifier classifier(file, classifier_options);
      std::vector<engine::learning::Classifier::Example> batch;
      for (size_t i : train) {
        // The batch holds pointers into messages, so that vector must not grow or go away before
        // Learn returns.
        batch.push_back({&messages[i], samples[i].spam ? engine::learning::Label::kSpam
                                                       : engine::learning::Label::kHam});
      }
      auto t0 = Clock::now();
      classifier.Learn(batch);
      learning += Clock::now() - t0;
      learned += batch.size();
      t0 = Clock::now();
      for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].fold == fold) {
          scores[i] = classifier.Classify(messages[i]).probability;
          ++classified;
        }
      }
      classifying += Clock::now() - t0;
    }
    for (size_t i = 0; i < samples.size(); ++i) {
      if (samples[i].fold != fold) continue;
      out << samples[i].path << '\t' << (samples[i].spam ? "spam" : "ham") << '\t' << fold << '\t'
          << scores[i] << '\n';
    }
  }
  std::filesystem::remove_all(work);
  // Only the chi-square branch counts learned messages, so a logistic run prints no timing and
  // divides by nothing. Each sample is learned in nine folds: 1000 samples give learned = 9000 and
  // an average batch of 900.
  if (learned > 0) {
    std::cerr << "learning: " << Seconds(learning) * 1e6 / double(learned)
              << " us per message (batches of " << learned / kFolds
              << "); classifying: " << Seconds(classifying) * 1e6 / double(classified)
              << " us per message, features included\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: detection_driver folds|run|report [options]");
  const std::string mode = argv[1];
  const auto options = ParseOptions(argc, argv, 2);
  if (mode == "folds") return Folds(Required(options, "corpus"), Required(options, "out"));
  if (mode == "run") {
    RunOptions run;
    // The fallback is the value already in the struct, so the defaults live in one place. Passes
    // go through a double too and are truncated: 2.9 becomes 2.
    auto number = [&](const char* key, double fallback) {
      return options.count(key) ? std::stod(options.at(key).front()) : fallback;
    };
    if (options.count("model")) run.model = options.at("model").front();
    run.scoring.strength = number("strength", run.scoring.strength);
    run.scoring.min_deviation = number("min-deviation", run.scoring.min_deviation);
    run.rate = number("rate", run.rate);
    run.passes = static_cast<int>(number("passes", run.passes));
    if (run.model != "chi-square" && run.model != "logistic") Die("unknown model " + run.model);
    return Run(Required(options, "corpus"), Required(options, "folds"), Required(options, "out"),
               run);
  }
  if (mode == "report") return detection::Report(options);
  Die("unknown mode " + mode);
}
