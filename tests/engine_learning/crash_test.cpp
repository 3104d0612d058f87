// A process killed in the middle of banning leaves a database that opens intact, with every
// ban either whole or absent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "services/engine/localdb/local_database.h"
#include "tests/engine_learning/temp_folder.h"

namespace {

using engine::localdb::LocalDatabase;
using engine::localdb::MakeFingerprint;

constexpr int kRounds = 5;
// Counted as rows beyond those present when the round began, so later rounds also kill a loop that
// is under way.
constexpr int kBansBeforeKill = 25;

// The text depends on n alone, so the checker can rebuild what the killed process stored. Ban 1
// has the words w31, w38, w45 and so on; the number in front keeps texts apart even where the
// remainders repeat.
std::string BanText(int n) {
  std::string text = "Message number " + std::to_string(n) + ":";
  for (int w = 0; w < 60; ++w) text += " w" + std::to_string((n * 31 + w * 7) % 997);
  return text;
}

std::string Note(int n) {
  return "ban " + std::to_string(n);
}

// Counts through a short-lived read-only connection of its own and returns -1 on any failure. The
// polling loop takes that as "not enough yet" and asks again.
int64_t RowCount(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM bans", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      count = sqlite3_column_int64(stmt, 0);
    }
    // Finalized before the close, which SQLite refuses while a statement is open. Finalizing a
    // null statement does nothing.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return count;
}

// Every row must be the ban its note names, byte for byte: ids rising with the ban number,
// and each ban number at most once.
void ExpectEveryRowWhole(const std::filesystem::path& file, int& highest) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);

  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT id, digest, signature, shingles, note FROM bans ORDER BY id",
                         -1, &stmt, nullptr),
      SQLITE_OK);
  // Stays -1 for an empty table, which then fails the caller's check on the highest ban.
  int previous = -1;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const std::string note = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 4));
    ASSERT_EQ(note.rfind("ban ", 0), 0u) << note;
    const int n = std::stoi(note.substr(4));
    EXPECT_GT(n, previous);
    previous = n;
    const auto expected = MakeFingerprint(BanText(n));
    // The length is asserted first so that the comparison can't read past the stored blob.
    ASSERT_EQ(sqlite3_column_bytes(stmt, 1), static_cast<int>(expected.digest.size()));
    EXPECT_EQ(
        std::memcmp(sqlite3_column_blob(stmt, 1), expected.digest.data(), expected.digest.size()),
        0);
    ASSERT_EQ(sqlite3_column_bytes(stmt, 2), static_cast<int>(expected.signature.size() * 4));
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 2));
    for (size_t i = 0; i < expected.signature.size(); ++i) {
      // The signature is stored as 4-byte values, lowest byte first: 01 02 00 00 reads as 513. The
      // top byte is widened to unsigned before its shift, which could otherwise overflow an int.
      const uint32_t value = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                             static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
      ASSERT_EQ(value, expected.signature[i]) << "signature position " << i << " of ban " << n;
    }
    EXPECT_EQ(sqlite3_column_int64(stmt, 3), expected.shingles);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  highest = previous;
}

TEST(LocalDatabaseCrash, AKilledBanLoopLeavesEveryBanWholeOrAbsent) {
  engine_test::TempFolder folder;
  const std::filesystem::path file = folder / "localdb.db";
  { LocalDatabase create(file); }
  int next = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int64_t before = RowCount(file);
    // The parent has no database connection open here: the creating one, RowCount's and the last
    // round's have all been closed, so the child inherits none.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        LocalDatabase db(file);
        for (int n = next;; ++n) db.Ban(BanText(n), Note(n));
      } catch (...) {
      }
      _exit(1);
    }
    // Kill it once it is well into the loop; the kill lands wherever the loop then is.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline keeps a child that stalls or dies early from hanging the test.
    while (RowCount(file) < before + kBansBeforeKill &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // This also succeeds on a child that has already exited but was not yet waited for; the wait
    // status below is what tells the two apart.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the ban loop ended by itself";

    LocalDatabase reopened(file);  // recovers the WAL
    EXPECT_EQ(reopened.malformed(), 0u);
    int highest = -1;
    ExpectEveryRowWhole(file, highest);
    // At least one ban of this round must have survived, not just those of earlier rounds.
    ASSERT_GE(highest, next);
    EXPECT_EQ(static_cast<int64_t>(reopened.size()), RowCount(file));
    ASSERT_TRUE(reopened.Find(BanText(highest)));
    // Numbering goes on after the last surviving ban: if 30 was the highest, the next child starts
    // at 31. This keeps the numbers unique and rising with the ids.
    next = highest + 1;
  }
}

}  // namespace
