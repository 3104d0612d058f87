#include "services/engine/learning/classifier.h"

#include <utility>

#include "services/engine/learning/model_snapshot.h"

namespace engine::learning {
namespace {

// The extraction buffers of this thread, kept between messages.
struct Scratch {
  FeatureExtractor extractor;
  Features features;
};

Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

}  // namespace

Classifier::Classifier(const std::filesystem::path& file, ClassifierOptions options)
    : file_(file),
      options_(options),
      store_(file, options.database),
      watch_(options.refresh_interval) {
  std::lock_guard lock(store_mutex_);
  started_from_snapshot_ = options_.snapshot && LoadSnapshotLocked();
  if (!started_from_snapshot_) RefreshLocked();
}

Classifier::~Classifier() {
  // A batch left open is written now; a failure here has no one left to tell, and loses no
  // more than a write failing at the batch's end would.
  try {
    std::lock_guard lock(store_mutex_);
    batch_depth_ = 0;
    FlushLocked();
  } catch (const std::exception&) {
  }
  if (!options_.snapshot) return;
  // A snapshot that cannot be written costs the next start a read through SQL, nothing more.
  std::string ignored;
  try {
    SaveSnapshot(ignored);
  } catch (const std::exception&) {
  }
}

bool Classifier::LoadSnapshotLocked() {
  const ModelState state = store_.ReadState();
  TokenTable table;
  std::string why;
  if (ReadSnapshot(SnapshotFile(file_), state, table, why) != SnapshotRead::kLoaded) return false;
  std::unique_lock lock(model_mutex_);
  model_.Replace(std::move(table), state.spam_messages, state.ham_messages);
  state_ = state;
  read_ = true;
  snapshot_state_ = state;
  return true;
}

bool Classifier::SaveSnapshot(std::string& error) {
  std::lock_guard lock(store_mutex_);
  try {
    store_.ChangedElsewhere();
    RefreshLocked();
  } catch (const sqlite::Error& e) {
    error = e.what();
    return false;
  }
  if (snapshot_state_ == state_) return true;
  std::shared_lock model_lock(model_mutex_);
  if (!WriteSnapshot(SnapshotFile(file_), state_, model_.table(), error)) return false;
  snapshot_state_ = state_;
  return true;
}

Classification Classifier::Classify(const MessageText& message) {
  Scratch& scratch = ThreadScratch();
  scratch.extractor.Extract(message, scratch.features);
  return Classify(scratch.features);
}

Classification Classifier::Classify(const Features& features) {
  MaybeRefresh();
  std::shared_lock lock(model_mutex_);
  return model_.Score(features, options_.parameters);
}

LearnOutcome Classifier::Learn(const MessageText& message, Label label) {
  const Example example{&message, label};
  return Learn(std::span<const Example>(&example, 1)).front();
}

std::vector<LearnOutcome> Classifier::Learn(std::span<const Example> batch) {
  std::vector<LearnedMessage> messages;
  messages.reserve(batch.size());
  Scratch& scratch = ThreadScratch();
  for (const Example& example : batch) {
    scratch.extractor.Extract(*example.message, scratch.features);
    messages.push_back(Fingerprint(scratch.features));
  }
  std::lock_guard lock(store_mutex_);
  if (batch_depth_ > 0) {
    for (size_t i = 0; i < batch.size(); ++i) {
      pending_.push_back(std::move(messages[i]));
      pending_labels_.push_back(batch[i].label);
    }
    if (pending_.size() >= kBatchMessages) FlushLocked();
    return std::vector<LearnOutcome>(batch.size(), LearnOutcome::kPending);
  }
  std::vector<ModelStore::Example> examples;
  examples.reserve(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) examples.push_back({&messages[i], batch[i].label});
  return WriteLocked(examples);
}

std::vector<LearnOutcome> Classifier::WriteLocked(std::span<const ModelStore::Example> examples) {
  std::vector<LearnOutcome> outcomes = store_.Learn(examples);
  RefreshLocked();
  return outcomes;
}

void Classifier::FlushLocked() {
  if (pending_.empty()) return;
  // Taken out first: a failed write drops the batch rather than offering it again at every
  // later step.
  const std::vector<LearnedMessage> messages = std::exchange(pending_, {});
  const std::vector<Label> labels = std::exchange(pending_labels_, {});
  std::vector<ModelStore::Example> examples;
  examples.reserve(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) examples.push_back({&messages[i], labels[i]});
  WriteLocked(examples);
}

void Classifier::BeginBatch() {
  std::lock_guard lock(store_mutex_);
  ++batch_depth_;
}

void Classifier::EndBatch() {
  std::lock_guard lock(store_mutex_);
  if (batch_depth_ == 0) return;
  if (--batch_depth_ == 0) FlushLocked();
}

UnlearnOutcome Classifier::Unlearn(const MessageText& message) {
  Scratch& scratch = ThreadScratch();
  scratch.extractor.Extract(message, scratch.features);
  const LearnedMessage learned = Fingerprint(scratch.features);
  std::lock_guard lock(store_mutex_);
  FlushLocked();
  const UnlearnOutcome outcome = store_.Unlearn(learned);
  RefreshLocked();
  return outcome;
}

ModelTotals Classifier::totals() const {
  std::shared_lock lock(model_mutex_);
  return {model_.spam_messages(), model_.ham_messages(), model_.token_count()};
}

void Classifier::Refresh() {
  std::lock_guard lock(store_mutex_);
  store_.ChangedElsewhere();
  RefreshLocked();
}

void Classifier::MaybeRefresh() {
  if (!watch_.Due()) return;
  // A classification never waits for the file: while another thread is learning, this one
  // scores with what is in memory and the next check looks again.
  std::unique_lock lock(store_mutex_, std::try_to_lock);
  // A change missed here stays pending in the file's data version for the next check.
  if (!lock.owns_lock()) return;
  try {
    if (store_.ChangedElsewhere() || refresh_failed_) RefreshLocked();
    refresh_failed_ = false;
  } catch (const sqlite::Error&) {
    // The model in memory stays as it was; the next check tries again.
    refresh_failed_ = true;
  }
}

void Classifier::RefreshLocked() {
  ModelChanges changes = store_.ReadChanges(state_.sequence);
  // A file swapped for another, an older one or one that went through as many steps, is read
  // again whole.
  const bool replaced =
      read_ && (changes.state.sequence < state_.sequence ||
                (changes.state.sequence == state_.sequence && changes.state.tag != state_.tag));
  if (replaced) changes = store_.ReadChanges(0);
  std::unique_lock lock(model_mutex_);
  if (replaced) model_.Clear();
  model_.Apply(changes);
  state_ = changes.state;
  read_ = true;
}

}  // namespace engine::learning
