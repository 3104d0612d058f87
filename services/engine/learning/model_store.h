// The classifier's counts in SQLite, the form in which they outlive the process and reach
// every other process on the same data folder.
//
// Tables:
//   meta     spam_messages, ham_messages, and `sequence`, the number of the last learning
//            step; each step takes the next number inside its write transaction, so the steps
//            of all processes are numbered in the order they committed; and `tag`, drawn at
//            random by each step, so that two files that went through as many steps (a model
//            deleted and learned again, a copy of the folder learning on its own) never pass
//            for each other
//   tokens   per feature hash: spam and ham message counts, and the sequence of the step that
//            last changed the row, so a reader fetches only what changed since it last looked
//   learned  per message learned: its digest, its side and its feature hashes, so unlearning
//            removes exactly what learning added even if the tokenizer changed in between, and
//            learning a message twice counts it once
//
// Not synchronised: the classifier owns one store and serialises calls to it.
#pragma once

#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "services/engine/learning/chi_square.h"
#include "services/engine/learning/features.h"
#include "services/engine/sqlite/database.h"

namespace engine::learning {

enum class Label { kHam, kSpam };

// A message as the store knows it: a digest of its distinct feature hashes, and the hashes,
// sorted.
struct LearnedMessage {
  std::array<uint8_t, 16> digest{};
  std::vector<uint64_t> hashes;
};

LearnedMessage Fingerprint(const Features& features);

enum class LearnOutcome {
  kLearned,         // counted on the side asked for
  kMoved,           // had been learned on the other side: moved over
  kAlreadyLearned,  // had been learned on this side: nothing changed
  kPending,         // kept for the end of a learning batch (Classifier::BeginBatch)
};

enum class UnlearnOutcome { kUnlearned, kNotLearned };

// Which state of the file a reader has seen; equal states hold equal counts.
struct ModelState {
  uint64_t tag = 0;
  uint64_t sequence = 0;
  uint64_t spam_messages = 0;
  uint64_t ham_messages = 0;
  bool operator==(const ModelState&) const = default;
};

// What changed in the model after a given sequence, read in one snapshot.
struct ModelChanges {
  ModelState state;
  std::vector<std::pair<uint64_t, TokenCounts>> tokens;  // their counts now
};

class ModelStore {
 public:
  // Opens or creates the model file. Throws sqlite::Error.
  ModelStore(const std::filesystem::path& file, const sqlite::Options& options);

  // Every message of `batch` learned in one transaction: all or none. The outcomes follow the
  // batch; a message twice in one batch counts once. Throws sqlite::Error (nothing learned).
  struct Example {
    const LearnedMessage* message;
    Label label;
  };
  std::vector<LearnOutcome> Learn(std::span<const Example> batch);
  UnlearnOutcome Unlearn(const LearnedMessage& message);

  // Since 0: the whole model.
  ModelChanges ReadChanges(uint64_t since);
  // The state alone, without a token.
  ModelState ReadState();

  // True when another connection committed since the last call.
  bool ChangedElsewhere();

  const std::string& file() const { return db_.file(); }

 private:
  struct Schema {
    explicit Schema(sqlite::Database& db);
  };

  struct Delta {
    int64_t spam = 0;
    int64_t ham = 0;
  };
  using Deltas = boost::unordered_flat_map<uint64_t, Delta>;

  static void Count(Deltas& deltas, std::span<const uint64_t> hashes, bool spam, int delta);
  void Write(const Deltas& deltas, int64_t sequence);
  int64_t Meta(const char* key);
  // REQUIRES: a transaction open on db_, so that the four values belong together.
  ModelState StateInTransaction();
  void SetMeta(const char* key, int64_t value);

  sqlite::Database db_;
  Schema schema_;
  sqlite::Statement get_meta_;
  sqlite::Statement set_meta_;
  sqlite::Statement new_tag_;
  sqlite::Statement change_token_;
  sqlite::Statement find_learned_;
  sqlite::Statement add_learned_;
  sqlite::Statement move_learned_;
  sqlite::Statement remove_learned_;
  sqlite::Statement changed_tokens_;
  sqlite::Statement all_tokens_;
  int64_t data_version_;
};

}  // namespace engine::learning
