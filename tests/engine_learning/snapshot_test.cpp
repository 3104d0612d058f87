// The copy of the learned counts beside the model database: it must give back exactly what the
// database holds, and be refused whenever it could hold anything else.
#include "services/engine/learning/model_snapshot.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "services/engine/learning/classifier.h"
#include "tests/engine_learning/sample_mail.h"
#include "tests/engine_learning/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using engine::learning::Classifier;
using engine::learning::ClassifierOptions;
using engine::learning::Label;
using engine::learning::MessageText;
using engine::learning::ModelState;
using engine::learning::SnapshotRead;
using engine::learning::TokenCounts;
using engine::learning::TokenTable;
using engine_test::MakeMail;

// With `snapshot` off the classifier reads the rows through SQL and leaves the snapshot file as it
// is, which gives the tests both a reference reading and a way to make the file stale.
ClassifierOptions Options(bool snapshot) {
  ClassifierOptions options;
  options.refresh_interval = std::chrono::milliseconds(0);
  options.snapshot = snapshot;
  return options;
}

// Learns `per_side` spam and ham drawn from `first_seed` on, in one step.
void Train(Classifier& classifier, int per_side, uint32_t first_seed) {
  std::vector<MessageText> messages;
  for (int i = 0; i < per_side; ++i) {
    messages.push_back(MakeMail(true, first_seed + static_cast<uint32_t>(i)));
    // The offset keeps ham seeds apart from spam seeds for up to 500 messages a side.
    messages.push_back(MakeMail(false, first_seed + 500 + static_cast<uint32_t>(i)));
  }
  // The batch holds pointers into `messages`, so that vector must be complete first: a later
  // push_back could move its elements.
  std::vector<Classifier::Example> batch;
  // Spam and ham were pushed in pairs, so even positions are spam.
  for (size_t i = 0; i < messages.size(); ++i)
    batch.push_back({&messages[i], i % 2 == 0 ? Label::kSpam : Label::kHam});
  classifier.Learn(batch);
}

// Probabilities and top tokens of a spread of messages, learned and not.
std::vector<std::pair<double, std::string>> Verdicts(Classifier& classifier) {
  std::vector<std::pair<double, std::string>> verdicts;
  // Gives 33 seeds and 66 verdicts. After training 40 a side from seed 1, seeds 1 and 38 are
  // learned spam and 519 is learned ham; the rest are new to the model.
  for (uint32_t seed = 1; seed <= 1200; seed += 37) {
    for (const bool spam : {true, false}) {
      const auto c = classifier.Classify(MakeMail(spam, seed));
      verdicts.emplace_back(c.probability, engine::learning::Summary(c));
    }
  }
  return verdicts;
}

class SnapshotTest : public ::testing::Test {
 protected:
  // What a process that reads every row through SQL makes of the model.
  std::vector<std::pair<double, std::string>> ReadThroughSql() {
    // A new classifier for each call, so the result reflects what the database holds at that
    // moment.
    Classifier plain(file_, Options(false));
    EXPECT_FALSE(plain.started_from_snapshot());
    return Verdicts(plain);
  }

  engine_test::TempFolder folder_;
  fs::path file_ = folder_ / "model.db";
  // Derived from the member above, so the order of these three declarations matters.
  fs::path snapshot_ = engine::learning::SnapshotFile(file_);
};

TEST_F(SnapshotTest, LivesBesideTheModel) {
  // A ".db" ending is replaced and a bare name gets the ending added. A model already named
  // ".snapshot" gets a second one, since the copy would otherwise overwrite the model itself.
  EXPECT_EQ(snapshot_, folder_ / "model.snapshot");
  EXPECT_EQ(engine::learning::SnapshotFile(folder_ / "model"), folder_ / "model.snapshot");
  EXPECT_EQ(engine::learning::SnapshotFile(folder_ / "m.snapshot"),
            folder_ / "m.snapshot.snapshot");
}

TEST_F(SnapshotTest, AProcessStartsFromItAndSeesWhatSqlHolds) {
  {
    Classifier learner(file_, Options(true));
    EXPECT_FALSE(learner.started_from_snapshot());
    Train(learner, 40, 1);
  }
  // The learner has been closed by the end of its block, and by then the file has to be there.
  ASSERT_TRUE(fs::exists(snapshot_));
  Classifier started(file_, Options(true));
  EXPECT_TRUE(started.started_from_snapshot());
  EXPECT_EQ(started.totals().spam_messages, 40u);
  EXPECT_EQ(started.totals().ham_messages, 40u);
  const auto from_snapshot = Verdicts(started);
  // Probabilities are compared for exact equality: the same counts must give the same doubles, so
  // no rounding allowance is made.
  EXPECT_EQ(from_snapshot, ReadThroughSql());
  // Learning still goes on from there: the model in memory knows which step it holds.
  const MessageText turned = MakeMail(false, 7777);
  const double before = started.Classify(turned).probability;
  // A message of ham words learned as spam has to pull its own probability up, whatever the model
  // held before.
  started.Learn(turned, Label::kSpam);
  EXPECT_GT(started.Classify(turned).probability, before);
  EXPECT_EQ(started.totals().spam_messages, 41u);
}

TEST_F(SnapshotTest, TheTableComesBackSlotForSlot) {
  // Hash 0 is kept beside the slots, and erasing shifts runs: both must survive the file.
  std::mt19937_64 random(5);
  TokenTable table;
  table.Set(0, {3, 4});
  std::vector<uint64_t> keys;
  for (int i = 0; i < 5000; ++i) {
    keys.push_back(random());
    // The two counts differ for all but the first key, so swapped fields or a value in the wrong
    // slot would show.
    table.Set(keys.back(), {static_cast<uint32_t>(i), static_cast<uint32_t>(i * 7)});
  }
  // Removes indexes 0, 3, 6 and so on, 1667 of the 5000 keys. With hash 0 the table is left with
  // 3334 entries.
  for (size_t i = 0; i < keys.size(); i += 3) table.Erase(keys[i]);
  // Made-up numbers: the read below is given the same state, and the file counts as current
  // because the two agree.
  const ModelState state{99, 12, 34, 56};
  std::string error;
  ASSERT_TRUE(engine::learning::WriteSnapshot(snapshot_, state, table, error)) << error;

  TokenTable read;
  std::string why;
  ASSERT_EQ(engine::learning::ReadSnapshot(snapshot_, state, read, why), SnapshotRead::kLoaded)
      << why;
  EXPECT_EQ(read.size(), table.size());
  ASSERT_NE(read.Find(0), nullptr);
  EXPECT_EQ(read.Find(0)->ham, 4u);
  for (size_t i = 0; i < keys.size(); ++i) {
    const TokenCounts* expected = table.Find(keys[i]);
    const TokenCounts* found = read.Find(keys[i]);
    // Erased keys have to be absent from both tables, so a null on one side alone is a failure.
    ASSERT_EQ(found == nullptr, expected == nullptr) << i;
    if (found) {
      EXPECT_EQ(found->spam, expected->spam) << i;
      EXPECT_EQ(found->ham, expected->ham) << i;
    }
  }
  // The table read is a table like any other: it grows and erases.
  for (int i = 0; i < 5000; ++i) read.Set(random(), {1, 1});
  // Index 1 was not among the erased multiples of three, so this key is present and its removal
  // really lowers the size.
  read.Erase(keys[1]);
  EXPECT_EQ(read.Find(keys[1]), nullptr);
  // With 3334 entries read, 5000 added and one erased, 8333 remain.
  EXPECT_EQ(read.size(), table.size() + 5000 - 1);
}

TEST_F(SnapshotTest, LearningElsewhereMakesItStaleAndTheNextStartRebuildsIt) {
  {
    Classifier learner(file_, Options(true));
    Train(learner, 20, 1);
  }
  // Taken after the learner has closed and written the file. Closing it before the fork matters as
  // well: an open SQLite connection must not be carried into a child process.
  const auto written = fs::last_write_time(snapshot_);
  // Another process learns and leaves no snapshot (an older program, or one that was killed).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 1;
    // An exception leaving this block would let the child run on into the test framework as a
    // second copy of the test program.
    try {
      Classifier other(file_, Options(false));
      Train(other, 5, 3000);
      status = 0;
    } catch (...) {
    }
    // Ends the child without running the fixture's destructors or exit handlers, which belong to
    // the parent. The classifier was already closed at the end of the try block.
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  {
    Classifier stale(file_, Options(true));
    EXPECT_FALSE(stale.started_from_snapshot());
    // 20 messages from the learner and 5 from the child: the totals come from the database, not
    // from the outdated file.
    EXPECT_EQ(stale.totals().spam_messages, 25u);
    EXPECT_EQ(Verdicts(stale), ReadThroughSql());
  }
  // Closing the stale classifier wrote the file anew, although it had learned nothing itself.
  EXPECT_NE(fs::last_write_time(snapshot_), written);
  Classifier rebuilt(file_, Options(true));
  EXPECT_TRUE(rebuilt.started_from_snapshot());
  EXPECT_EQ(rebuilt.totals().spam_messages, 25u);
  EXPECT_EQ(Verdicts(rebuilt), ReadThroughSql());
}

TEST_F(SnapshotTest, AProcessStartedFromItSeesAnotherStoreLearn) {
  {
    Classifier learner(file_, Options(true));
    Train(learner, 20, 1);
  }
  Classifier first(file_, Options(true));
  ASSERT_TRUE(first.started_from_snapshot());
  Classifier second(file_, Options(true));
  const MessageText turned = MakeMail(false, 4242);
  const double before = first.Classify(turned).probability;
  second.Learn(turned, Label::kSpam);
  // Starting from the file must not freeze the model: a step learned through the other store has
  // to reach this one at its next classification.
  EXPECT_GT(first.Classify(turned).probability, before);
  EXPECT_EQ(first.totals().spam_messages, 21u);
}

TEST_F(SnapshotTest, AModelLearnedAgainToTheSameStepIsNotTakenForTheOldOne) {
  // Deleted and learned again from other mail in as many steps with the same totals: only the
  // step's random tag tells the two files apart.
  {
    Classifier learner(file_, Options(true));
    Train(learner, 20, 1);
  }
  // The write-ahead log and its index go too, since SQLite could otherwise apply leftovers of the
  // old database to the new one. The snapshot stays behind on purpose.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file_.string() + suffix);
  {
    // Snapshots are off here, so the file from the first model is still in place when the next
    // classifier starts.
    Classifier relearned(file_, Options(false));
    Train(relearned, 20, 9000);
  }
  Classifier started(file_, Options(true));
  EXPECT_FALSE(started.started_from_snapshot());
  EXPECT_EQ(Verdicts(started), ReadThroughSql());
}

TEST_F(SnapshotTest, ADamagedFileIsRefusedAndTheModelReadThroughSql) {
  {
    Classifier learner(file_, Options(true));
    Train(learner, 20, 1);
  }
  std::string original;
  {
    std::ifstream in(snapshot_, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The edits below touch bytes 48 and 80, so both have to lie inside the file.
  ASSERT_GT(original.size(), 88u);
  const auto expected = ReadThroughSql();

  struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
    SnapshotRead read;
  };
  // Changing the step leaves a file that describes another state than the database, hence stale;
  // the other edits leave something that does not hold up as a snapshot at all.
  const std::vector<Damage> damages = {
      {"a count changed", [](std::string& b) { b[b.size() / 2] ^= 0x10; }, SnapshotRead::kCorrupt},
      {"cut short", [](std::string& b) { b.resize(b.size() - 16); }, SnapshotRead::kCorrupt},
      {"bytes added", [](std::string& b) { b += std::string(16, '\0'); }, SnapshotRead::kCorrupt},
      {"no header", [](std::string& b) { b.resize(40); }, SnapshotRead::kCorrupt},
      {"empty", [](std::string& b) { b.clear(); }, SnapshotRead::kCorrupt},
      {"not ours", [](std::string& b) { b[0] = 'X'; }, SnapshotRead::kCorrupt},
      {"the checksum changed", [](std::string& b) { b[80] ^= 1; }, SnapshotRead::kCorrupt},
      {"another step", [](std::string& b) { b[48] ^= 1; }, SnapshotRead::kStale},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::string bytes = original;
    damage.apply(bytes);
    // The temporary stream is destroyed at the end of this statement, so the bytes are on file
    // before anything reads them.
    std::ofstream(snapshot_, std::ios::binary | std::ios::trunc) << bytes;

    ModelState state;
    {
      // The state comes from the database itself, and the store is closed before the classifiers
      // below open the same file.
      engine::learning::ModelStore store(file_, {});
      state = store.ReadState();
    }
    TokenTable table;
    std::string why;
    EXPECT_EQ(engine::learning::ReadSnapshot(snapshot_, state, table, why), damage.read);
    EXPECT_NE(why.find(snapshot_.string()), std::string::npos) << why;
    // A refused read must leave the table empty, or half-read counts could mix with the rows read
    // through SQL.
    EXPECT_EQ(table.size(), 0u);
    {
      Classifier started(file_, Options(true));
      EXPECT_FALSE(started.started_from_snapshot());
      EXPECT_EQ(Verdicts(started), expected);
    }
    // The damaged file was replaced by a whole one at the close.
    TokenTable rebuilt;
    // The state read earlier still applies, because nothing was learned in this round.
    EXPECT_EQ(engine::learning::ReadSnapshot(snapshot_, state, rebuilt, why), SnapshotRead::kLoaded)
        << why;
    Classifier again(file_, Options(true));
    EXPECT_TRUE(again.started_from_snapshot());
  }
}

TEST(TokenTableImage, OnlyATableThatCanBeProbedIsTaken) {
  struct Case {
    const char* name;
    size_t slots;
    size_t taken;
    bool adopted;
  };
  // At most half the slots may be taken, so 512 of 1024 pass and 513 do not. The 512-slot table is
  // a power of two and nearly empty, so its size alone rules it out.
  const Case cases[] = {
      {"empty", 0, 0, true},
      {"half taken", 1024, 512, true},
      {"more than half taken", 1024, 513, false},
      {"no power of two", 1536, 10, false},
      {"below the smallest", 512, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenTable table;
    // An entry from before, to show that a refused image leaves the table as it was and an
    // accepted one replaces it. The image's hashes start at 1000, so 77 cannot come from there.
    table.Set(77, {1, 2});
    TokenTable::Image image;
    image.slots.assign(c.slots, TokenTable::Slot{0, {}});
    for (size_t i = 0; i < c.taken; ++i) image.slots[i] = {i + 1000, {1, 0}};
    EXPECT_EQ(table.Adopt(std::move(image)), c.adopted);
    EXPECT_EQ(table.size(), c.adopted ? c.taken : 1u);
    EXPECT_EQ(table.Find(77) != nullptr, !c.adopted);
  }
}

}  // namespace
