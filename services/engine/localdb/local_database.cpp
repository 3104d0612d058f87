/*
 * Keeps bans in SQLite tables and mirrors them into the in-memory index that answers look-ups. Ban
 * and Unban commit to the file first and then run the same incremental refresh that takes in other
 * processes' changes, so the index is filled along one path only. The refresh resumes from the
 * last entry id and the last removal number it took in. Where both locks are needed, store_mutex_
 * is taken before index_mutex_.
 */
#include "services/engine/localdb/local_database.h"

#include <ctime>
#include <vector>

namespace engine::localdb {
namespace {

constexpr int64_t kSchemaVersion = 1;

// Writes each value lowest byte first whatever the machine's byte order, so 0x01020304 is stored
// as 04 03 02 01. DecodeSignature is the inverse, and both must change together or stored rows no
// longer match.
std::vector<uint8_t> EncodeSignature(const Signature& signature) {
  std::vector<uint8_t> bytes(signature.size() * 4);
  for (size_t i = 0; i < signature.size(); ++i) {
    for (size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(signature[i] >> (8 * b));
  }
  return bytes;
}

bool DecodeSignature(std::span<const uint8_t> bytes, Signature& signature) {
  if (bytes.size() != signature.size() * 4) return false;
  for (size_t i = 0; i < signature.size(); ++i) {
    uint32_t v = 0;
    for (size_t b = 0; b < 4; ++b) v |= static_cast<uint32_t>(bytes[i * 4 + b]) << (8 * b);
    signature[i] = v;
  }
  return true;
}

// At most kMaxNoteBytes, never cutting a UTF-8 sequence, and one line.
std::string ShortNote(std::string_view note) {
  std::string out;
  for (char c : note) out += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  if (out.size() <= kMaxNoteBytes) return out;
  // out[cut] is the first byte to be dropped. If it continues a character, the cut moves back to
  // that character's lead byte, which goes too: a three-byte character at 199 to 201 leaves 199
  // bytes.
  size_t cut = kMaxNoteBytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out;
}

struct Row {
  EntryId id;
  Fingerprint fingerprint;
  std::string note;
};

}  // namespace

UnknownEntry::UnknownEntry(EntryId id)
    : std::runtime_error("no local database entry with id " + std::to_string(id)), id_(id) {}

// AUTOINCREMENT keeps SQLite from handing out a deleted id again, which lets a refresh ask simply
// for ids above the last one seen. A deleted row leaves no trace in bans, so unbans records each
// removal under a growing seq for other processes to follow.
LocalDatabase::Schema::Schema(sqlite::Database& db) {
  sqlite::EnsureSchema(db, "local database", kSchemaVersion,
                       "CREATE TABLE bans(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "digest BLOB NOT NULL, signature BLOB NOT NULL, shingles INTEGER NOT NULL, "
                       "note TEXT NOT NULL, created INTEGER NOT NULL);"
                       "CREATE INDEX bans_by_digest ON bans(digest);"
                       "CREATE TABLE unbans(seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "id INTEGER NOT NULL);");
}

// Members are built in declaration order: the schema must come after the connection and before the
// statements that name its tables. The data version is read before the first load, so a change
// that lands in between still shows as a difference at a later check.
LocalDatabase::LocalDatabase(const std::filesystem::path& file, LocalDatabaseOptions options)
    : file_(file),
      options_(options),
      db_(file, options.database),
      schema_(db_),
      find_digest_(db_, "SELECT id FROM bans WHERE digest = ?1 ORDER BY id LIMIT 1"),
      insert_(db_,
              "INSERT INTO bans(digest, signature, shingles, note, created) "
              "VALUES(?1, ?2, ?3, ?4, ?5)"),
      remove_(db_, "DELETE FROM bans WHERE id = ?1"),
      log_removal_(db_, "INSERT INTO unbans(id) VALUES(?1)"),
      new_entries_(db_,
                   "SELECT id, digest, signature, shingles, note FROM bans WHERE id > ?1 "
                   "ORDER BY id"),
      removals_(db_, "SELECT seq, id FROM unbans WHERE seq > ?1 ORDER BY seq"),
      last_removal_(db_, "SELECT coalesce(max(seq), 0) FROM unbans"),
      data_version_(db_.DataVersion()),
      watch_(options.refresh_interval) {
  std::lock_guard lock(store_mutex_);
  RefreshLocked();
}

BanResult LocalDatabase::Ban(std::string_view text, std::string_view note) {
  return Ban(MakeFingerprint(text), note);
}

// Encoding and note trimming happen before the lock, to hold it briefly. The digest look-up and
// the insert share one transaction under store_mutex_, so two threads banning the same text get
// one entry, the second with existed set and the first note kept.
BanResult LocalDatabase::Ban(const Fingerprint& fingerprint, std::string_view note) {
  const std::vector<uint8_t> signature = EncodeSignature(fingerprint.signature);
  const std::string short_note = ShortNote(note);
  std::lock_guard lock(store_mutex_);
  BanResult result;
  {
    sqlite::Transaction transaction(db_);
    find_digest_.BindBlob(1, fingerprint.digest);
    if (find_digest_.Step()) {
      result = {find_digest_.Int(0), true};
      find_digest_.Reset();
      transaction.Commit();
    } else {
      find_digest_.Reset();
      insert_.BindBlob(1, fingerprint.digest)
          .BindBlob(2, signature)
          .Bind(3, static_cast<int64_t>(fingerprint.shingles))
          .Bind(4, std::string_view(short_note))
          .Bind(5, static_cast<int64_t>(std::time(nullptr)))
          .Run();
      result = {db_.LastInsertId(), false};
      transaction.Commit();
    }
  }
  // Reads the new row back from the file into the index, along with whatever other processes
  // added, so a Find after this call sees the ban.
  RefreshLocked();
  return result;
}

void LocalDatabase::Unban(EntryId id) {
  std::lock_guard lock(store_mutex_);
  {
    sqlite::Transaction transaction(db_);
    remove_.Bind(1, id).Run();
    // Changes() must be asked before the next insert alters it. Throwing here leaves the
    // transaction uncommitted and no removal logged.
    if (db_.Changes() == 0) throw UnknownEntry(id);
    log_removal_.Bind(1, id).Run();
    transaction.Commit();
  }
  RefreshLocked();
}

std::optional<Match> LocalDatabase::Find(std::string_view text) {
  return Find(MakeFingerprint(text));
}

std::optional<Match> LocalDatabase::Find(const Fingerprint& fingerprint) {
  // Must come before the shared lock: a refresh takes index_mutex_ exclusively, and this thread
  // would deadlock on its own lock.
  MaybeRefresh();
  std::shared_lock lock(index_mutex_);
  return index_.Find(fingerprint);
}

size_t LocalDatabase::size() const {
  std::shared_lock lock(index_mutex_);
  return index_.size();
}

size_t LocalDatabase::malformed() const {
  std::shared_lock lock(index_mutex_);
  return malformed_;
}

void LocalDatabase::Refresh() {
  std::lock_guard lock(store_mutex_);
  data_version_ = db_.DataVersion();
  RefreshLocked();
}

void LocalDatabase::MaybeRefresh() {
  if (!watch_.Due()) return;
  // A look-up never waits for the file: while another thread bans, this one looks in what is
  // in memory, and the change stays pending in the file's data version for the next check.
  std::unique_lock lock(store_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  try {
    const int64_t version = db_.DataVersion();
    if (version != data_version_ || refresh_failed_) {
      // Stored before the load, so a change arriving during it is noticed next time. If the load
      // throws, the version already looks current, and refresh_failed_ is what forces the retry.
      data_version_ = version;
      RefreshLocked();
    }
    refresh_failed_ = false;
  } catch (const sqlite::Error&) {
    // The error stays here: look-ups go on with the entries in memory.
    refresh_failed_ = true;
  }
}

// The caller holds store_mutex_. Progress is kept in local copies until the snapshot has been read
// to its end.
void LocalDatabase::RefreshLocked() {
  // Read in one snapshot, outside the index lock, so look-ups go on meanwhile.
  std::vector<Row> rows;
  std::vector<EntryId> removed;
  size_t malformed = 0;
  int64_t removal_seq = last_removal_seq_;
  EntryId last_id = last_id_;
  {
    sqlite::Transaction snapshot(db_, sqlite::Transaction::Kind::kRead);
    // Zero means no row was ever taken in, so the index is empty and old removals have nothing to
    // act on; only the newest seq is noted.
    if (last_id_ == 0) {
      // Loading from scratch: removed entries are already gone from the table.
      if (last_removal_.Step()) removal_seq = last_removal_.Int(0);
      last_removal_.Reset();
    } else {
      removals_.Bind(1, last_removal_seq_);
      while (removals_.Step()) {
        removal_seq = removals_.Int(0);
        removed.push_back(removals_.Int(1));
      }
      removals_.Reset();
    }
    new_entries_.Bind(1, last_id);
    while (new_entries_.Step()) {
      Row row;
      row.id = new_entries_.Int(0);
      const auto digest = new_entries_.Blob(1);
      const bool whole = digest.size() == row.fingerprint.digest.size() &&
                         DecodeSignature(new_entries_.Blob(2), row.fingerprint.signature) &&
                         new_entries_.Int(3) >= 0;
      // Advanced for malformed rows as well, so each is counted once and not read again at every
      // refresh.
      last_id = std::max(last_id, row.id);
      if (!whole) {
        ++malformed;
        continue;
      }
      std::copy(digest.begin(), digest.end(), row.fingerprint.digest.begin());
      row.fingerprint.shingles = static_cast<uint32_t>(new_entries_.Int(3));
      row.note = std::string(new_entries_.Text(4));
      rows.push_back(std::move(row));
    }
    new_entries_.Reset();
    snapshot.Commit();
  }
  // Only once everything is read: a failed read leaves the next one to start where this did.
  last_removal_seq_ = removal_seq;
  last_id_ = last_id;
  std::unique_lock lock(index_mutex_);
  for (Row& row : rows) index_.Add(row.id, row.fingerprint, std::move(row.note));
  // An entry banned and unbanned elsewhere between two refreshes appears only in this list; Remove
  // then returns false, which is harmless.
  for (EntryId id : removed) index_.Remove(id);
  malformed_ += malformed;
}

}  // namespace engine::localdb
