// The thin layer over SQLite that the engine's stores share: one connection in WAL mode with a
// busy timeout, prepared statements, and write transactions that take the write lock up front.
//
// A connection is used by one thread at a time; the stores serialise their use of it. Every
// failure throws Error with the database file and SQLite's own message, so the caller can say
// what went wrong and where.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace engine::sqlite {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How much a commit is worth: kFull survives a power cut, kNormal (in WAL mode) only a crash of
// the process.
enum class Durability { kNormal, kFull };

struct Options {
  Durability durability = Durability::kNormal;
  // How long a writer waits for another process's write lock before it gives up.
  std::chrono::milliseconds busy_timeout{5000};
};

class Database {
 public:
  // Opens `file`, creating it and its WAL when missing. Throws Error.
  Database(const std::filesystem::path& file, const Options& options);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs statements that return no rows (schema, pragmas). Throws Error.
  void Execute(const char* sql);

  // Changes whenever another connection, in this process or another, commits to the file
  // (PRAGMA data_version); the connection's own commits leave it alone.
  int64_t DataVersion();

  // The rowid of the last row inserted, and the rows the last statement changed.
  int64_t LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  int64_t Changes() const { return sqlite3_changes64(db_); }

  // Throws Error naming `what`, the file and the connection's last error.
  [[noreturn]] void Fail(std::string_view what) const;

  sqlite3* handle() const { return db_; }
  const std::string& file() const { return file_; }

 private:
  sqlite3* db_ = nullptr;
  std::string file_;
  sqlite3_stmt* data_version_ = nullptr;
};

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in SQL. The bound text or blob must outlive the Step.
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, std::string_view text);
  Statement& BindBlob(int index, std::span<const uint8_t> bytes);

  // True while rows come; false once the statement is done. Throws Error.
  bool Step();
  // Runs a statement that returns no row.
  void Run();
  // Ready to step again with new parameters.
  void Reset();

  int64_t Int(int column) const;
  std::string_view Text(int column) const;
  std::span<const uint8_t> Blob(int column) const;

 private:
  void Ready();

  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A write transaction (BEGIN IMMEDIATE) takes the write lock at once, waiting up to the busy
// timeout, so it never fails halfway because another writer came first. A read transaction
// sees one snapshot of the file from its first read to its end. Rolls back unless committed.
class Transaction {
 public:
  enum class Kind { kRead, kWrite };

  explicit Transaction(Database& db, Kind kind = Kind::kWrite);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit();

 private:
  Database& db_;
  bool open_ = true;
};

// Makes `db` a file of one kind: creates the tables with `ddl` and marks the file with `key`
// in its meta table when it is new; checks the mark and the version when it is not. Refuses,
// naming the file, a file of another kind or of another version. Atomic, so two processes
// that create the same file at once end with one schema.
void EnsureSchema(Database& db, std::string_view key, int64_t version, const char* ddl);

}  // namespace engine::sqlite
