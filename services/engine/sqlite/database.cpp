/*
 * A thin layer over SQLite that turns its error codes into exceptions and its handles into
 * objects. A Database owns one connection, a Statement one prepared query on it, and a Transaction
 * rolls back unless Commit succeeded. Statements and transactions hold a reference to their
 * Database and must be gone before it. The connection is opened without SQLite's own mutex, so two
 * threads must not use it, or its statements, at the same time.
 */
#include "services/engine/sqlite/database.h"

#include <string>

namespace engine::sqlite {

Database::Database(const std::filesystem::path& file, const Options& options)
    : file_(file.string()) {
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and has to be closed;
    // it is null only when memory ran out. The text is copied before the close frees it.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error("cannot open " + file_ + ": " + message);
  }
  // The destructor does not run when a constructor throws, so the connection is closed here.
  try {
    sqlite3_busy_timeout(db_, static_cast<int>(options.busy_timeout.count()));
    Execute("PRAGMA journal_mode=WAL");
    // In WAL mode, FULL syncs the log at each commit; NORMAL may lose the latest commits in a
    // power cut but keeps the file consistent.
    Execute(options.durability == Durability::kFull ? "PRAGMA synchronous=FULL"
                                                    : "PRAGMA synchronous=NORMAL");
    // SQLite keeps this setting per connection, so it has to be made on each open.
    Execute("PRAGMA foreign_keys=ON");
    // Prepared last, so the catch block has no statement to finalize before it closes.
    if (sqlite3_prepare_v3(db_, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT,
                           &data_version_, nullptr) != SQLITE_OK) {
      Fail("prepare data_version");
    }
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

Database::~Database() {
  // The statement goes first: sqlite3_close refuses a connection that still has statements.
  sqlite3_finalize(data_version_);
  sqlite3_close(db_);
}

void Database::Execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw Error(file_ + ": " + sql + ": " + text);
  }
}

// The number changes when another connection commits, not through commits of this one. It has
// meaning only against an earlier value from this same Database.
int64_t Database::DataVersion() {
  if (sqlite3_step(data_version_) != SQLITE_ROW) {
    sqlite3_reset(data_version_);
    Fail("data_version");
  }
  const int64_t version = sqlite3_column_int64(data_version_, 0);
  // Read out before the reset, which ends the statement's read of the file.
  sqlite3_reset(data_version_);
  return version;
}

void Database::Fail(std::string_view what) const {
  throw Error(file_ + ": " + std::string(what) + ": " + sqlite3_errmsg(db_));
}

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
    db.Fail("prepare " + std::string(sql));
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

// SQLite rejects a bind on a statement that stands between two steps.
void Statement::Ready() {
  // A statement left mid-way by an exception between its steps starts over.
  if (sqlite3_stmt_busy(stmt_)) sqlite3_reset(stmt_);
}

Statement& Statement::Bind(int index, int64_t value) {
  Ready();
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.Fail("bind");
  return *this;
}

// SQLITE_STATIC means SQLite keeps the pointer and makes no copy: the text must stay alive and
// unchanged until the statement has run and is reset or bound anew. The same goes for BindBlob.
// Parameter indexes start at 1.
Statement& Statement::Bind(int index, std::string_view text) {
  Ready();
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) !=
      SQLITE_OK) {
    db_.Fail("bind");
  }
  return *this;
}

Statement& Statement::BindBlob(int index, std::span<const uint8_t> bytes) {
  Ready();
  // A zero-length blob must still be a blob, not NULL.
  static const uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  if (sqlite3_bind_blob(stmt_, index, data, static_cast<int>(bytes.size()), SQLITE_STATIC) !=
      SQLITE_OK) {
    db_.Fail("bind");
  }
  return *this;
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const std::string sql = sqlite3_sql(stmt_);
  // The reset leaves the statement ready for another run and keeps the step's error, which Fail
  // then reads from the connection.
  sqlite3_reset(stmt_);
  db_.Fail(sql);
}

void Statement::Run() {
  // If this throws, Step has already reset the statement, but the bindings stay until they are
  // replaced or cleared.
  Step();
  Reset();
}

// Call this after reading rows to the end and before binding again: Ready leaves a finished
// statement alone, and SQLite accepts bindings only on a reset one. Clearing also drops the
// pointers to the caller's bytes.
void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

// The view points into SQLite's memory and lasts until the next Step or Reset. The text is fetched
// before its length because fetching may convert the value and change the size. NULL reads as
// empty; columns count from 0.
std::string_view Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
              : std::string_view();
}

// SQLite gives a null pointer for NULL and for a zero-length blob alike, so both come back as an
// empty span.
std::span<const uint8_t> Statement::Blob(int column) const {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::span<const uint8_t>(data, static_cast<size_t>(size))
              : std::span<const uint8_t>();
}

Transaction::Transaction(Database& db, Kind kind) : db_(db) {
  // IMMEDIATE takes the write lock at once, so a transaction that reads and then writes cannot
  // fail half-way when another writer got in between. DEFERRED takes no lock until the first
  // statement needs one.
  db.Execute(kind == Kind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
  // Any error is dropped here, as a destructor must not throw, and SQLite may have rolled back by
  // itself already.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  db_.Execute("COMMIT");
  // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
  open_ = false;
}

// Everything happens in one transaction, so a refused file is left as it was, without even the
// meta table. The ddl must therefore not begin or end a transaction itself.
void EnsureSchema(Database& db, std::string_view key, int64_t version, const char* ddl) {
  Transaction transaction(db);
  db.Execute(
      "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) "
      "WITHOUT ROWID");
  // Stands for no mark found, so real versions have to be zero or higher.
  int64_t found = -1;
  int64_t others = 0;
  {
    // The inner block finalizes both statements before the ddl runs; this one would otherwise
    // still stand on its row of meta.
    Statement mark(db, "SELECT value FROM meta WHERE key = ?1");
    if (mark.Bind(1, key).Step()) found = mark.Int(0);
    Statement count(db, "SELECT count(*) FROM meta");
    if (count.Step()) others = count.Int(0);
  }
  // A new file has no mark and no rows and goes on to be set up. One whose meta holds only another
  // key has rows but no mark for this one, and is refused before anything is written into it.
  if (found < 0 && others > 0) {
    throw Error(db.file() + " is not a " + std::string(key) + " file");
  }
  if (found >= 0 && found != version) {
    throw Error(db.file() + ": " + std::string(key) + " version " + std::to_string(found) +
                " is not the supported " + std::to_string(version));
  }
  if (found < 0) {
    db.Execute(ddl);
    // Written after the tables and committed with them, so a file that carries the mark has its
    // whole schema.
    Statement mark(db, "INSERT INTO meta(key, value) VALUES(?1, ?2)");
    mark.Bind(1, key).Bind(2, version).Run();
  }
  transaction.Commit();
}

}  // namespace engine::sqlite
