/*
 * Stores token counts and learned messages in SQLite and tells readers what changed. Fingerprint
 * reduces a message to a sorted set of hashes and a digest, which is the key it is found under.
 * Learn and Unlearn gather the changes per token in memory, write each token once, and update
 * totals, sequence and tag in the same transaction. ReadChanges and ReadState take the four state
 * values inside one read transaction. The prepared statements are members shared by these methods,
 * so a stepped query is reset before it is used again.
 */
#include "services/engine/learning/model_store.h"

// Short keys are hashed by the million: the hash is inlined rather than called.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace engine::learning {
namespace {

constexpr int64_t kSchemaVersion = 1;

// Hashes are unsigned; SQLite integers are signed. The bit pattern is what is kept.
int64_t ToSql(uint64_t hash) {
  // A hash with its top bit set becomes negative: all ones are stored as -1. SQL therefore orders
  // hashes differently from an unsigned comparison, which matters in Write.
  return static_cast<int64_t>(hash);
}
uint64_t FromSql(int64_t value) {
  return static_cast<uint64_t>(value);
}

// Eight bytes per hash, lowest first, on any machine: 0x0102 becomes 02 01 and six zero bytes.
// Both the stored blobs and the digest rest on this form, so changing it would cut off what was
// learned before.
std::vector<uint8_t> EncodeHashes(std::span<const uint64_t> hashes) {
  std::vector<uint8_t> bytes(hashes.size() * 8);
  for (size_t i = 0; i < hashes.size(); ++i) {
    for (size_t b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<uint8_t>(hashes[i] >> (8 * b));
  }
  return bytes;
}

std::vector<uint64_t> DecodeHashes(std::span<const uint8_t> bytes) {
  std::vector<uint64_t> hashes(bytes.size() / 8);
  for (size_t i = 0; i < hashes.size(); ++i) {
    uint64_t h = 0;
    for (size_t b = 0; b < 8; ++b) h |= static_cast<uint64_t>(bytes[i * 8 + b]) << (8 * b);
    hashes[i] = h;
  }
  return hashes;
}

// Clamps instead of wrapping: a bare cast would turn 4294967296 into 0, and Model::Apply drops a
// token whose two counts are 0.
uint32_t ToCount(int64_t value) {
  return value <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(value, UINT32_MAX));
}

}  // namespace

LearnedMessage Fingerprint(const Features& features) {
  LearnedMessage message;
  message.hashes = features.hashes();
  // Order and repeats are removed before hashing, so 7, 3, 7 and 3, 7 give the same digest. It
  // also makes a token count once per message, however often it occurs.
  std::sort(message.hashes.begin(), message.hashes.end());
  message.hashes.erase(std::unique(message.hashes.begin(), message.hashes.end()),
                       message.hashes.end());
  const std::vector<uint8_t> bytes = EncodeHashes(message.hashes);
  const XXH128_hash_t digest = XXH3_128bits(bytes.data(), bytes.size());
  for (size_t b = 0; b < 8; ++b) {
    message.digest[b] = static_cast<uint8_t>(digest.high64 >> (8 * b));
    message.digest[8 + b] = static_cast<uint8_t>(digest.low64 >> (8 * b));
  }
  return message;
}

ModelStore::Schema::Schema(sqlite::Database& db) {
  // A learning step touches rows all over the token table: keep its pages in memory.
  db.Execute("PRAGMA cache_size=-32768");
  // The sequence starts at 0 and the first learning step takes 1, so every token row has a number
  // above 0.
  sqlite::EnsureSchema(db, "model", kSchemaVersion,
                       "INSERT INTO meta VALUES('spam_messages', 0), ('ham_messages', 0), "
                       "('sequence', 0), ('tag', random());"
                       "CREATE TABLE tokens(hash INTEGER PRIMARY KEY, spam INTEGER NOT NULL, "
                       "ham INTEGER NOT NULL, sequence INTEGER NOT NULL);"
                       "CREATE INDEX tokens_by_sequence ON tokens(sequence);"
                       "CREATE TABLE learned(digest BLOB PRIMARY KEY, spam INTEGER NOT NULL, "
                       "hashes BLOB NOT NULL, sequence INTEGER NOT NULL);");
  // A file made before steps drew tags gets one now; a file that has one is left alone (and
  // nothing is written).
  db.Execute("INSERT OR IGNORE INTO meta VALUES('tag', random())");
}

// Members are built in the order the class declares them, and the schema has to come before the
// statements, which are prepared against its tables. change_token_ adds a delta to a row or
// creates it, and never lets a count fall below zero: 2 with a delta of -3 becomes 0. The data
// version is read here as the baseline for the first ChangedElsewhere.
ModelStore::ModelStore(const std::filesystem::path& file, const sqlite::Options& options)
    : db_(file, options),
      schema_(db_),
      get_meta_(db_, "SELECT value FROM meta WHERE key = ?1"),
      set_meta_(db_, "UPDATE meta SET value = ?2 WHERE key = ?1"),
      new_tag_(db_, "UPDATE meta SET value = random() WHERE key = 'tag'"),
      change_token_(db_,
                    "INSERT INTO tokens(hash, spam, ham, sequence) "
                    "VALUES(?1, max(?2, 0), max(?3, 0), ?4) ON CONFLICT(hash) DO UPDATE SET "
                    "spam = max(spam + ?2, 0), ham = max(ham + ?3, 0), sequence = ?4"),
      find_learned_(db_, "SELECT spam, hashes FROM learned WHERE digest = ?1"),
      add_learned_(db_,
                   "INSERT INTO learned(digest, spam, hashes, sequence) VALUES(?1, ?2, ?3, ?4)"),
      move_learned_(db_, "UPDATE learned SET spam = ?2, sequence = ?3 WHERE digest = ?1"),
      remove_learned_(db_, "DELETE FROM learned WHERE digest = ?1"),
      changed_tokens_(db_, "SELECT hash, spam, ham FROM tokens WHERE sequence > ?1"),
      all_tokens_(db_, "SELECT hash, spam, ham FROM tokens NOT INDEXED"),
      data_version_(db_.DataVersion()) {}

int64_t ModelStore::Meta(const char* key) {
  get_meta_.Bind(1, std::string_view(key));
  // A key that is not in the table reads as 0.
  const int64_t value = get_meta_.Step() ? get_meta_.Int(0) : 0;
  get_meta_.Reset();
  return value;
}

void ModelStore::SetMeta(const char* key, int64_t value) {
  // An UPDATE only: a key that the schema did not insert would stay absent without an error.
  set_meta_.Bind(1, std::string_view(key)).Bind(2, value).Run();
}

void ModelStore::Write(const Deltas& deltas, int64_t sequence) {
  // Each token once, in key order: a batch of a thousand messages touches each common word a
  // thousand times, and sorted keys keep the B-tree pages hot.
  std::vector<std::pair<uint64_t, Delta>> sorted(deltas.begin(), deltas.end());
  // Compared as signed values, the order in which SQLite keeps integer keys.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return ToSql(a.first) < ToSql(b.first); });
  for (const auto& [hash, delta] : sorted) {
    // Opposite moves in one batch can cancel out, one message going from spam to ham and another
    // with the same token from ham to spam. The row then keeps its old sequence, and readers do
    // not fetch it again.
    if (delta.spam == 0 && delta.ham == 0) continue;
    change_token_.Bind(1, ToSql(hash))
        .Bind(2, delta.spam)
        .Bind(3, delta.ham)
        .Bind(4, sequence)
        .Run();
  }
}

void ModelStore::Count(Deltas& deltas, std::span<const uint64_t> hashes, bool spam, int delta) {
  // Adds `delta` once per element, so the hashes of a message must be distinct, as Fingerprint
  // leaves them.
  for (uint64_t hash : hashes) (spam ? deltas[hash].spam : deltas[hash].ham) += delta;
}

std::vector<LearnOutcome> ModelStore::Learn(std::span<const Example> batch) {
  std::vector<LearnOutcome> outcomes;
  outcomes.reserve(batch.size());
  sqlite::Transaction transaction(db_);
  const int64_t sequence = Meta("sequence") + 1;
  int64_t spam_messages = Meta("spam_messages");
  int64_t ham_messages = Meta("ham_messages");
  Deltas deltas;
  for (const Example& example : batch) {
    const LearnedMessage& message = *example.message;
    const bool spam = example.label == Label::kSpam;
    find_learned_.BindBlob(1, message.digest);
    // The query also sees rows written earlier in this transaction. A message repeated in the
    // batch is thus found: with the same label it is already learned, with the other label it is
    // moved.
    if (find_learned_.Step()) {
      const bool was_spam = find_learned_.Int(0) != 0;
      // SQLite keeps a column's blob only until the statement is stepped or reset, so it is
      // decoded first.
      const std::vector<uint64_t> old_hashes = DecodeHashes(find_learned_.Blob(1));
      find_learned_.Reset();
      if (was_spam == spam) {
        outcomes.push_back(LearnOutcome::kAlreadyLearned);
        continue;
      }
      // Takes the message off its old side; the shared lines after the branch add it to the new
      // one. A move from ham to spam gives each token ham -1 and spam +1, and the totals change
      // likewise.
      Count(deltas, old_hashes, was_spam, -1);
      (was_spam ? spam_messages : ham_messages) -= 1;
      move_learned_.BindBlob(1, message.digest).Bind(2, spam ? 1 : 0).Bind(3, sequence).Run();
      outcomes.push_back(LearnOutcome::kMoved);
    } else {
      find_learned_.Reset();
      const std::vector<uint8_t> encoded = EncodeHashes(message.hashes);
      add_learned_.BindBlob(1, message.digest)
          .Bind(2, spam ? 1 : 0)
          .BindBlob(3, encoded)
          .Bind(4, sequence)
          .Run();
      outcomes.push_back(LearnOutcome::kLearned);
    }
    Count(deltas, message.hashes, spam, +1);
    (spam ? spam_messages : ham_messages) += 1;
  }
  // Also reached when every example was already learned: no token row changes then, but the step
  // still takes a number and a new tag.
  Write(deltas, sequence);
  SetMeta("spam_messages", spam_messages);
  SetMeta("ham_messages", ham_messages);
  SetMeta("sequence", sequence);
  new_tag_.Run();
  transaction.Commit();
  return outcomes;
}

UnlearnOutcome ModelStore::Unlearn(const LearnedMessage& message) {
  sqlite::Transaction transaction(db_);
  find_learned_.BindBlob(1, message.digest);
  if (!find_learned_.Step()) {
    find_learned_.Reset();
    // Returns before anything is written, so neither sequence nor tag moves.
    return UnlearnOutcome::kNotLearned;
  }
  // The side and the hashes come from the stored row; the caller's message serves only to find it.
  const bool spam = find_learned_.Int(0) != 0;
  const std::vector<uint64_t> hashes = DecodeHashes(find_learned_.Blob(1));
  find_learned_.Reset();
  const int64_t sequence = Meta("sequence") + 1;
  Deltas deltas;
  Count(deltas, hashes, spam, -1);
  Write(deltas, sequence);
  const char* total = spam ? "spam_messages" : "ham_messages";
  SetMeta(total, std::max<int64_t>(Meta(total) - 1, 0));
  remove_learned_.BindBlob(1, message.digest).Run();
  SetMeta("sequence", sequence);
  new_tag_.Run();
  transaction.Commit();
  return UnlearnOutcome::kUnlearned;
}

ModelChanges ModelStore::ReadChanges(uint64_t since) {
  ModelChanges changes;
  sqlite::Transaction snapshot(db_, sqlite::Transaction::Kind::kRead);
  changes.state = StateInTransaction();
  // With nothing newer than `since` the token list stays empty, but the state is still returned,
  // so the caller can compare the tag as well.
  if (changes.state.sequence > since) {
    // From the start every row is wanted: a scan of the table in key order, where the sequence
    // index would cost a look-up per row (most of a process's start-up on a large model).
    sqlite::Statement& read = since == 0 ? all_tokens_ : changed_tokens_;
    // all_tokens_ has no parameter to bind.
    if (since != 0) read.Bind(1, static_cast<int64_t>(since));
    while (read.Step()) {
      // Rows with both counts at zero are passed on too; Model::Apply needs them to erase the
      // token.
      changes.tokens.emplace_back(FromSql(read.Int(0)),
                                  TokenCounts{ToCount(read.Int(1)), ToCount(read.Int(2))});
    }
    // Reset before the transaction ends, because a SELECT still running would hold its read
    // snapshot open.
    read.Reset();
  }
  snapshot.Commit();
  return changes;
}

ModelState ModelStore::ReadState() {
  sqlite::Transaction snapshot(db_, sqlite::Transaction::Kind::kRead);
  const ModelState state = StateInTransaction();
  snapshot.Commit();
  return state;
}

ModelState ModelStore::StateInTransaction() {
  ModelState state;
  // random() also yields negative numbers; the cast keeps the bits, so tags still compare exactly.
  state.tag = static_cast<uint64_t>(Meta("tag"));
  state.sequence = static_cast<uint64_t>(Meta("sequence"));
  state.spam_messages = static_cast<uint64_t>(Meta("spam_messages"));
  state.ham_messages = static_cast<uint64_t>(Meta("ham_messages"));
  return state;
}

bool ModelStore::ChangedElsewhere() {
  // SQLite's data version moves only for commits made through other connections, so this store's
  // own learning steps do not show. The new value is remembered at once: a change is reported by
  // one call, not repeated by the next.
  const int64_t version = db_.DataVersion();
  const bool changed = version != data_version_;
  data_version_ = version;
  return changed;
}

}  // namespace engine::learning
