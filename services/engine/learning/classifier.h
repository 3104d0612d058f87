// The learning classifier: a message's spam probability from the counts of its tokens
// (smoothed token probabilities combined by a chi-square test, see chi_square.h), learned and
// unlearned one message at a time, kept in a SQLite file that any number of processes share.
//
// Thread safety: Classify runs on any number of threads at once, also while another thread
// learns; learning steps are serialised. A classification sees the model as of its start.
// Another process's learning reaches this one within `refresh_interval`, or at once with
// Refresh().
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "services/engine/learning/features.h"
#include "services/engine/learning/message_text.h"
#include "services/engine/learning/model.h"
#include "services/engine/learning/model_store.h"
#include "services/engine/sqlite/change_watch.h"

namespace engine::learning {

struct ClassifierOptions {
  ScoringParameters parameters;
  // A lost learning step costs little, so commits need only survive a crash of the process.
  sqlite::Options database{sqlite::Durability::kNormal, std::chrono::milliseconds(5000)};
  // How often a classification asks the file whether another process learned.
  std::chrono::milliseconds refresh_interval{10};
};

struct ModelTotals {
  uint64_t spam_messages = 0;
  uint64_t ham_messages = 0;
  size_t tokens = 0;
};

class Classifier {
 public:
  // Opens or creates the model file and loads it. Throws sqlite::Error.
  explicit Classifier(const std::filesystem::path& file, ClassifierOptions options = {});
  Classifier(const Classifier&) = delete;
  Classifier& operator=(const Classifier&) = delete;

  Classification Classify(const MessageText& message);
  Classification Classify(const Features& features);

  // Throws sqlite::Error; the model is then as before.
  LearnOutcome Learn(const MessageText& message, Label label);
  struct Example {
    const MessageText* message;
    Label label;
  };
  // One transaction for all: the way to learn a folder of mail.
  std::vector<LearnOutcome> Learn(std::span<const Example> batch);
  UnlearnOutcome Unlearn(const MessageText& message);

  ModelTotals totals() const;
  const std::filesystem::path& file() const { return file_; }

  // Takes in what other processes learned, now. Throws sqlite::Error.
  void Refresh();

 private:
  void MaybeRefresh();
  void RefreshLocked();

  const std::filesystem::path file_;
  const ClassifierOptions options_;

  std::mutex store_mutex_;
  ModelStore store_;             // guarded by store_mutex_
  uint64_t sequence_ = 0;        // of the model in memory; guarded by store_mutex_
  bool refresh_failed_ = false;  // guarded by store_mutex_

  mutable std::shared_mutex model_mutex_;
  Model model_;  // guarded by model_mutex_

  sqlite::ChangeWatch watch_;
};

}  // namespace engine::learning
