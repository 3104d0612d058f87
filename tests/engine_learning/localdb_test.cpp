/*
 * Exercises a database of banned messages: a text is banned, looked up again after edits, and
 * unbanned by the id the ban returned. The fixture gives each of its tests a temporary folder and
 * database file, so the cases that reopen the file, attach a second connection or write rows with
 * plain SQLite share state with no other test. One test opens files of the wrong kind or version
 * and reads the error text. The last test needs no file and calls the fingerprint and similarity
 * functions directly.
 */
#include "services/engine/localdb/local_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "services/engine/learning/classifier.h"
#include "tests/engine_learning/temp_folder.h"

namespace {

using engine::localdb::EntryId;
using engine::localdb::LocalDatabase;
using engine::localdb::LocalDatabaseOptions;
using engine::localdb::MakeFingerprint;
using engine::localdb::UnknownEntry;

// Long enough that an edit at one end leaves most of the word runs shared, which the near-match
// tests rely on. The edit table below cuts it at "Keep", so that word has to start the last
// sentence and appear there alone.
const std::string kOffer =
    "We are pleased to inform you that your email address has been selected in our annual "
    "international promotion. You have won the sum of two million dollars, to be paid out "
    "through our accredited agent in London. To claim your prize, reply with your full name, "
    "home address, telephone number and the reference number printed below. Keep this award "
    "confidential until your claim has been processed, to avoid double claiming and abuse of "
    "the programme by unauthorised persons.";

// The name comes before the long shared text, so letters to John and to Jane differ in one word:
// near duplicates, but not equal.
std::string Greeting(const std::string& who) {
  return "Dear " + who + ",\n\n" + kOffer;
}

// With no wait between refreshes a lookup notices another connection's change at once; the
// two-connection test would otherwise depend on timing.
LocalDatabaseOptions Immediate() {
  LocalDatabaseOptions options;
  options.refresh_interval = std::chrono::milliseconds(0);
  return options;
}

class LocalDatabaseTest : public ::testing::Test {
 protected:
  engine_test::TempFolder folder_;
  // Members are initialised in order of declaration, so this has to stay below the folder it is
  // built from.
  std::filesystem::path file_ = folder_ / "localdb.db";
};

TEST_F(LocalDatabaseTest, FindsABannedMessageAgainAfterSmallEdits) {
  LocalDatabase db(file_, Immediate());
  const auto ban = db.Ban(Greeting("John"), "You have won");
  EXPECT_FALSE(ban.existed);

  const auto exact = db.Find(Greeting("John"));
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->exact);
  EXPECT_EQ(exact->id, ban.id);
  EXPECT_EQ(exact->note, "You have won");

  struct Edit {
    const char* name;
    std::string text;
    bool found;
  };
  // The edits to be found leave nearly all of the offer in place. The half-and-half text is the
  // hard negative: it shares a long run with the banned message and still has to fall below the
  // threshold.
  const Edit edits[] = {
      {"layout, case and punctuation only", "DEAR JOHN\n" + kOffer + " !!!", true},
      {"changed greeting line", "Hello Mary Smith, good day to you.\n\n" + kOffer, true},
      {"a signature added", Greeting("John") + "\n\nYours, Dr. Peter Okafor, claims agent", true},
      {"a reference number added", Greeting("John") + " Ref 88-2231-X9.", true},
      {"the last sentence cut", Greeting("John").substr(0, Greeting("John").rfind("Keep")), true},
      {"half of it another text",
       kOffer.substr(0, kOffer.size() / 2) +
           " the committee meets on tuesday to review the budget for the new library wing and "
           "the schedule of the building works, please send your comments on the draft plan",
       false},
      {"a different message",
       "Hi all, the build is broken on the release branch since this morning. I reverted the "
       "last two commits and the tests pass again, please review the patch before lunch.",
       false},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    const auto match = db.Find(edit.text);
    // Comparing both ways catches a missed near duplicate as well as a false match on the other
    // texts.
    ASSERT_EQ(match.has_value(), edit.found);
    if (!match) continue;
    EXPECT_EQ(match->id, ban.id);
    EXPECT_GE(match->similarity, engine::localdb::kNearDuplicateSimilarity);
  }
}

TEST_F(LocalDatabaseTest, UnbanRemovesAndAnUnknownIdFails) {
  LocalDatabase db(file_, Immediate());
  const EntryId id = db.Ban(kOffer, "offer").id;
  EXPECT_EQ(db.Ban(kOffer + "\n", "again").id, id);  // the same normalised text
  EXPECT_TRUE(db.Ban(kOffer, "again").existed);
  // Three bans of one normalised text leave one entry: a repeat returns the first id with
  // `existed` set and adds no row.
  EXPECT_EQ(db.size(), 1u);

  db.Unban(id);
  EXPECT_FALSE(db.Find(kOffer));
  EXPECT_EQ(db.size(), 0u);
  EXPECT_THROW(db.Unban(id), UnknownEntry);
  try {
    // An id that was not handed out fails like one already removed, and the exception carries it
    // both as a value and in its text.
    db.Unban(id + 1000);
    FAIL();
  } catch (const UnknownEntry& e) {
    EXPECT_EQ(e.id(), id + 1000);
    EXPECT_NE(std::string(e.what()).find(std::to_string(id + 1000)), std::string::npos);
  }
}

TEST_F(LocalDatabaseTest, IdsAreNeverReused) {
  EntryId last;
  {
    LocalDatabase db(file_, Immediate());
    const EntryId first = db.Ban(Greeting("A"), "a").id;
    db.Unban(first);  // the newest id is gone from the table
    // The table is empty here, so an id computed as the highest present plus one would repeat the
    // first. If the first was 1, this one must be 2 or more.
    last = db.Ban(Greeting("B") + " other words here to differ", "b").id;
    EXPECT_GT(last, first);
    db.Unban(last);
  }
  // Closing and reopening must not reset the numbering either, although no row is left to show how
  // far it got.
  LocalDatabase reopened(file_, Immediate());
  EXPECT_GT(reopened.Ban("a third text with words enough", "c").id, last);
}

TEST_F(LocalDatabaseTest, AShortTextMatchesExactlyOnly) {
  LocalDatabase db(file_, Immediate());
  db.Ban("Buy cheap watches now", "short");
  // Case and punctuation disappear in normalisation, so this counts as the same text. One changed
  // word, as in the next line, is enough to miss.
  EXPECT_TRUE(db.Find("buy CHEAP watches, now!"));
  EXPECT_FALSE(db.Find("Buy cheap watches today"));
  // The reason for the exact match: below this many shingles a similarity would rest on too little
  // text.
  EXPECT_LT(MakeFingerprint("Buy cheap watches now").shingles, engine::localdb::kMinShingles);
}

TEST_F(LocalDatabaseTest, AnotherConnectionSeesBansAndUnbans) {
  // Opened before the ban exists, so it has to pick up the writer's change during a lookup and not
  // just at opening.
  LocalDatabase reader(file_, Immediate());
  LocalDatabase writer(file_, Immediate());
  const EntryId id = writer.Ban(Greeting("John"), "won").id;
  // Another name than the banned one, so the reader needs the new entry's signature; comparing
  // digests would not find it.
  const auto found = reader.Find(Greeting("Jane"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, id);
  writer.Unban(id);
  EXPECT_FALSE(reader.Find(Greeting("Jane")));
  EXPECT_THROW(reader.Unban(id), UnknownEntry);
}

TEST_F(LocalDatabaseTest, ARowThatIsNotAnEntryIsCountedAndSkipped) {
  {
    LocalDatabase db(file_, Immediate());
    db.Ban(kOffer, "good");
  }
  // The database is closed by now. A row put in through plain SQLite gets past the checks of Ban,
  // with a digest and a signature of two bytes each.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file_.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "INSERT INTO bans(digest, signature, shingles, note, created) "
                         "VALUES(x'0011', x'0102', 3, 'torn', 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  LocalDatabase db(file_, Immediate());
  // Opening succeeds despite the bad row. It is left out of the size and counted separately, and
  // the good entry beside it still matches.
  EXPECT_EQ(db.size(), 1u);
  EXPECT_EQ(db.malformed(), 1u);
  EXPECT_TRUE(db.Find(kOffer));
}

TEST_F(LocalDatabaseTest, AFileOfAnotherKindIsRefusedByName) {
  { engine::learning::Classifier model(file_); }
  // The classifier has created its model at this path and closed it again, so what is refused is a
  // valid SQLite file with other contents.
  try {
    LocalDatabase db(file_);
    FAIL() << "opened a model as a local database";
  } catch (const engine::sqlite::Error& e) {
    EXPECT_NE(std::string(e.what()).find(file_.string() + " is not a local database"),
              std::string::npos)
        << e.what();
  }
  const auto local = folder_ / "local.db";
  { LocalDatabase db(local); }
  // The braces matter: with parentheses this statement would declare a new variable called `local`
  // instead of opening the file.
  EXPECT_THROW(engine::learning::Classifier{local}, engine::sqlite::Error);

  // A file written by a later version is left alone, not misread.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(local.c_str(), &raw), SQLITE_OK);
  // The version is the value in this row; raising it from 1 to 2 is all it takes to have the file
  // refused.
  ASSERT_EQ(sqlite3_exec(raw, "UPDATE meta SET value = 2 WHERE key = 'local database'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  try {
    LocalDatabase db(local);
    FAIL() << "opened a file of another version";
  } catch (const engine::sqlite::Error& e) {
    EXPECT_NE(std::string(e.what()).find("version 2 is not the supported 1"), std::string::npos)
        << e.what();
  }
}

TEST(Fingerprint, SimilarityEstimatesTheShareOfSharedShingles) {
  const auto a = MakeFingerprint(kOffer);
  // Equal signatures agree in each position, so the result is exactly 1 and needs no tolerance.
  EXPECT_EQ(engine::localdb::Similarity(a.signature, a.signature), 1.0);
  const auto unrelated = MakeFingerprint(
      "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
      "fifteen sixteen seventeen eighteen nineteen twenty twenty-one twenty-two");
  // The similarity is an estimate, so unrelated texts get a bound rather than an exact zero.
  EXPECT_LT(engine::localdb::Similarity(a.signature, unrelated.signature), 0.2);
  EXPECT_EQ(MakeFingerprint("").shingles, 0u);
  // Two words are too few for a single shingle, but the digest still tells such texts apart, which
  // is what exact matching of short texts uses.
  EXPECT_EQ(MakeFingerprint("two words").shingles, 0u);
  EXPECT_NE(MakeFingerprint("two words").digest, MakeFingerprint("two other").digest);
}

}  // namespace
