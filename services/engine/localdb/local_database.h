// The local database of banned messages: a ban keeps a message's fingerprint under a new id,
// a look-up finds a banned message again, also after small edits, an unban removes the
// entry. Kept in SQLite (WAL, synchronous=FULL: a ban the user was told about survives a
// power cut) and indexed in memory, so a look-up costs microseconds, not a query.
//
// Ids are 64-bit and never reused, not even after an unban or in another process: a status
// text that names an entry always means that entry.
//
// Thread safety: look-ups run on any number of threads at once, also while another thread
// bans; bans and unbans are serialised. Another process's bans reach this one within
// `refresh_interval`, or at once with Refresh().
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "services/engine/localdb/ban_index.h"
#include "services/engine/localdb/fingerprint.h"
#include "services/engine/sqlite/change_watch.h"
#include "services/engine/sqlite/database.h"

namespace engine::localdb {

class UnknownEntry : public std::runtime_error {
 public:
  explicit UnknownEntry(EntryId id);
  EntryId id() const { return id_; }

 private:
  EntryId id_;
};

struct LocalDatabaseOptions {
  sqlite::Options database{sqlite::Durability::kFull, std::chrono::milliseconds(5000)};
  std::chrono::milliseconds refresh_interval{10};
};

struct BanResult {
  EntryId id = 0;
  bool existed = false;  // the same text was banned already, under this id
};

// A note is cut to this many bytes (at a character boundary): it is for status texts.
inline constexpr size_t kMaxNoteBytes = 200;

class LocalDatabase {
 public:
  // Opens or creates the file and loads every entry. Throws sqlite::Error.
  explicit LocalDatabase(const std::filesystem::path& file, LocalDatabaseOptions options = {});
  LocalDatabase(const LocalDatabase&) = delete;
  LocalDatabase& operator=(const LocalDatabase&) = delete;

  // Bans the text. Throws sqlite::Error; nothing is then banned.
  BanResult Ban(std::string_view text, std::string_view note);
  BanResult Ban(const Fingerprint& fingerprint, std::string_view note);
  // Throws UnknownEntry when no entry has the id (never had, or unbanned already).
  void Unban(EntryId id);

  std::optional<Match> Find(std::string_view text);
  std::optional<Match> Find(const Fingerprint& fingerprint);

  size_t size() const;
  // Rows of the file that could not be read as entries (a damaged or foreign file).
  size_t malformed() const;
  const std::filesystem::path& file() const { return file_; }

  // Takes in what other processes banned and unbanned, now. Throws sqlite::Error.
  void Refresh();

 private:
  struct Schema {
    explicit Schema(sqlite::Database& db);
  };

  void MaybeRefresh();
  void RefreshLocked();

  const std::filesystem::path file_;
  const LocalDatabaseOptions options_;

  std::mutex store_mutex_;
  sqlite::Database db_;  // this group guarded by store_mutex_
  Schema schema_;
  sqlite::Statement find_digest_;
  sqlite::Statement insert_;
  sqlite::Statement remove_;
  sqlite::Statement log_removal_;
  sqlite::Statement new_entries_;
  sqlite::Statement removals_;
  sqlite::Statement last_removal_;
  int64_t data_version_;
  EntryId last_id_ = 0;           // the newest entry taken in
  int64_t last_removal_seq_ = 0;  // the newest removal taken in
  bool refresh_failed_ = false;

  mutable std::shared_mutex index_mutex_;
  BanIndex index_;        // guarded by index_mutex_
  size_t malformed_ = 0;  // guarded by index_mutex_

  sqlite::ChangeWatch watch_;
};

}  // namespace engine::localdb
