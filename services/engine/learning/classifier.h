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
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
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
  // Starts from the copy of the counts beside the file (model_snapshot.h) when it is current,
  // and leaves a current one behind when it closes.
  bool snapshot = true;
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
  // Leaves a current snapshot behind (SaveSnapshot), when it can.
  ~Classifier();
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

  // Between BeginBatch and EndBatch, what is learned is kept in memory (kPending) and written
  // kBatchMessages at a time: a message rewrites the rows of all its words, most of them
  // shared with the messages around it, so a long training run written one message at a time
  // writes the common rows over and over. The model in memory, and the checks, see learning
  // when it is written. Batches nest; the outermost end writes the rest. EndBatch throws what
  // the write throws; what was pending is then not learned (a later run learns it again, and
  // a message learned twice counts once). An Unlearn first writes what is pending.
  static constexpr size_t kBatchMessages = 256;
  void BeginBatch();
  void EndBatch();

  ModelTotals totals() const;
  const std::filesystem::path& file() const { return file_; }

  // Takes in what other processes learned, now. Throws sqlite::Error.
  void Refresh();

  // Brings the model up to date and writes it beside the file, unless the file there already
  // holds this state. False, with `error`, when the snapshot cannot be written; the model and
  // the database are untouched either way.
  bool SaveSnapshot(std::string& error);
  // Whether the model was read from the snapshot at the start.
  bool started_from_snapshot() const { return started_from_snapshot_; }

 private:
  void MaybeRefresh();
  void RefreshLocked();
  // REQUIRES: store_mutex_ held.
  std::vector<LearnOutcome> WriteLocked(std::span<const ModelStore::Example> examples);
  void FlushLocked();
  bool LoadSnapshotLocked();

  const std::filesystem::path file_;
  const ClassifierOptions options_;

  std::mutex store_mutex_;
  ModelStore store_;             // guarded by store_mutex_
  ModelState state_;             // of the model in memory; guarded by store_mutex_
  bool read_ = false;            // state_ was read from the file; guarded by store_mutex_
  bool refresh_failed_ = false;  // guarded by store_mutex_
  // The state the snapshot file holds, as far as this process knows; guarded by store_mutex_.
  std::optional<ModelState> snapshot_state_;
  bool started_from_snapshot_ = false;
  // The open batches, and what they learned that is not written yet; guarded by store_mutex_.
  int batch_depth_ = 0;
  std::vector<LearnedMessage> pending_;
  std::vector<Label> pending_labels_;

  mutable std::shared_mutex model_mutex_;
  Model model_;  // guarded by model_mutex_

  sqlite::ChangeWatch watch_;
};

}  // namespace engine::learning
