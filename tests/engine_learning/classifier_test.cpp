/*
 * Exercises the learning classifier against a real database file: learning, moving and unlearning
 * messages, batches, reopening, a second process, files it must refuse, and the summary line.
 * ClassifierTest gives each test its own temporary folder, and Immediate and Train supply the
 * options and a balanced model. Training mails use seeds far from those of the probes, so the
 * probes are not among the learned messages. Most tests follow one message through several calls
 * and compare its probability and the totals after them, so the order of the calls matters.
 */
#include "services/engine/learning/classifier.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/engine_learning/sample_mail.h"
#include "tests/engine_learning/temp_folder.h"

namespace {

using engine::learning::Classifier;
using engine::learning::ClassifierOptions;
using engine::learning::Label;
using engine::learning::LearnOutcome;
using engine::learning::MessageText;
using engine::learning::UnlearnOutcome;
using engine_test::MakeMail;

// With no refresh interval, learning done through another connection shows in the next
// classification. The tests with a second connection or process rely on this, as they never wait.
ClassifierOptions Immediate() {
  ClassifierOptions options;
  options.refresh_interval = std::chrono::milliseconds(0);
  return options;
}

// Learns per_side spam and per_side ham mails in one batch. Train(classifier, 30) takes spam seeds
// 1000 to 1029 and ham seeds 2000 to 2029, 60 messages in all.
void Train(Classifier& classifier, int per_side) {
  std::vector<MessageText> messages;
  for (int i = 0; i < per_side; ++i) {
    messages.push_back(MakeMail(true, 1000 + i));
    messages.push_back(MakeMail(false, 2000 + i));
  }
  // The examples hold pointers into messages, so that vector is filled completely first; growing
  // it later would move its elements. Spam and ham were pushed in turn, which makes the even
  // indexes spam.
  std::vector<Classifier::Example> batch;
  for (size_t i = 0; i < messages.size(); ++i) {
    batch.push_back({&messages[i], i % 2 == 0 ? Label::kSpam : Label::kHam});
  }
  classifier.Learn(batch);
}

// A message mostly of words never learned, with two work words: read as ham at first.
MessageText Newsletter() {
  MessageText message;
  message.subject = "quarterly digest";
  message.body =
      "meeting review quarterly newsletter digest edition subscribers exclusive webinar "
      "partners announcement roadmap";
  return message;
}

class ClassifierTest : public ::testing::Test {
 protected:
  // Must stay declared before file_, whose initializer uses it.
  engine_test::TempFolder folder_;
  std::filesystem::path file_ = folder_ / "model.db";
};

TEST_F(ClassifierTest, TellsLearnedSpamFromHamAndNamesTheTokens) {
  Classifier classifier(file_, Immediate());
  EXPECT_EQ(classifier.Classify(MakeMail(true, 1)).probability, 0.5);  // nothing learned yet
  Train(classifier, 30);
  EXPECT_EQ(classifier.totals().spam_messages, 30u);
  EXPECT_EQ(classifier.totals().ham_messages, 30u);

  for (uint32_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    const auto spam = classifier.Classify(MakeMail(true, seed));
    EXPECT_GT(spam.probability, 0.99);
    ASSERT_EQ(spam.top.size(), engine::learning::kTopTokens);
    for (const auto& token : spam.top) EXPECT_GT(token.probability, 0.5) << token.name;
    EXPECT_LT(classifier.Classify(MakeMail(false, seed)).probability, 0.01);
  }
}

// The totals start at 30 spam and 30 ham. Learning as spam gives 31 and 30, the repeat changes
// nothing, the move to ham gives 30 and 31, and unlearning returns to 30 and 30.
TEST_F(ClassifierTest, LearningTurnsAMisclassifiedMessageAroundAndUnlearningTurnsItBack) {
  Classifier classifier(file_, Immediate());
  Train(classifier, 30);
  const MessageText newsletter = Newsletter();
  const double before = classifier.Classify(newsletter).probability;
  EXPECT_LT(before, 0.5);

  EXPECT_EQ(classifier.Learn(newsletter, Label::kSpam), LearnOutcome::kLearned);
  EXPECT_GT(classifier.Classify(newsletter).probability, 0.9);
  EXPECT_EQ(classifier.Learn(newsletter, Label::kSpam), LearnOutcome::kAlreadyLearned);
  EXPECT_EQ(classifier.totals().spam_messages, 31u);

  EXPECT_EQ(classifier.Learn(newsletter, Label::kHam), LearnOutcome::kMoved);
  EXPECT_EQ(classifier.totals().spam_messages, 30u);
  EXPECT_EQ(classifier.totals().ham_messages, 31u);
  // Below the first reading, not just below 0.5: its words now count as ham, where most were
  // unknown before.
  EXPECT_LT(classifier.Classify(newsletter).probability, before);

  EXPECT_EQ(classifier.Unlearn(newsletter), UnlearnOutcome::kUnlearned);
  // Exact equality is meant: unlearning must restore the counts themselves, and equal counts give
  // an equal result.
  EXPECT_EQ(classifier.Classify(newsletter).probability, before);  // the same counts again
  EXPECT_EQ(classifier.totals().ham_messages, 30u);
  EXPECT_EQ(classifier.Unlearn(newsletter), UnlearnOutcome::kNotLearned);
}

TEST_F(ClassifierTest, ABatchCountsARepeatedMessageOnce) {
  Classifier classifier(file_, Immediate());
  const MessageText a = MakeMail(true, 7);
  const MessageText b = MakeMail(false, 8);
  // Outcomes come back in the order of the examples. The first two count one spam and one ham, the
  // repeat of a adds nothing, and b moves from ham to spam, which leaves 2 and 0.
  const std::vector<Classifier::Example> batch = {
      {&a, Label::kSpam}, {&b, Label::kHam}, {&a, Label::kSpam}, {&b, Label::kSpam}};
  EXPECT_EQ(classifier.Learn(batch),
            (std::vector<LearnOutcome>{LearnOutcome::kLearned, LearnOutcome::kLearned,
                                       LearnOutcome::kAlreadyLearned, LearnOutcome::kMoved}));
  EXPECT_EQ(classifier.totals().spam_messages, 2u);
  EXPECT_EQ(classifier.totals().ham_messages, 0u);
}

// A training run's learning is written in steps; nothing of it may be lost or counted twice,
// whether the run ends, reaches a step, unlearns or is closed without an end.
TEST_F(ClassifierTest, ARunsLearningIsWrittenInStepsAndNoneIsLost) {
  const MessageText probe = MakeMail(true, 3);
  const MessageText newsletter = Newsletter();
  {
    Classifier classifier(file_, Immediate());
    classifier.BeginBatch();
    classifier.BeginBatch();  // nested: only the outer end writes
    // Inside a batch the outcome isn't decided yet, so even the repeat answers pending; the totals
    // after the outer end show that it counted once.
    EXPECT_EQ(classifier.Learn(probe, Label::kSpam), LearnOutcome::kPending);
    EXPECT_EQ(classifier.Learn(probe, Label::kSpam), LearnOutcome::kPending);
    EXPECT_EQ(classifier.Learn(newsletter, Label::kHam), LearnOutcome::kPending);
    classifier.EndBatch();
    EXPECT_EQ(classifier.totals().spam_messages, 0u);  // not written yet
    classifier.EndBatch();
    EXPECT_EQ(classifier.totals().spam_messages, 1u);  // the repeat counted once
    EXPECT_EQ(classifier.totals().ham_messages, 1u);

    // A full step is written without waiting for the end.
    classifier.BeginBatch();
    std::vector<MessageText> many;
    for (size_t i = 0; i < Classifier::kBatchMessages; ++i)
      many.push_back(MakeMail(true, 5000 + static_cast<uint32_t>(i)));
    // The last of these fills the step, so the totals rise while the batch is still open. The 1 is
    // the probe written earlier.
    for (const MessageText& m : many) classifier.Learn(m, Label::kSpam);
    EXPECT_EQ(classifier.totals().spam_messages, 1u + Classifier::kBatchMessages);

    // Unlearning a message still pending writes it first, so it is found and forgotten.
    const MessageText pending = MakeMail(false, 77);
    // Ham goes from 1 to 2 when the pending message is written, and back to 1 when it is
    // forgotten.
    classifier.Learn(pending, Label::kHam);
    EXPECT_EQ(classifier.Unlearn(pending), UnlearnOutcome::kUnlearned);
    EXPECT_EQ(classifier.totals().ham_messages, 1u);

    classifier.Learn(MakeMail(false, 78), Label::kHam);  // left in a batch never ended
  }
  // The block above closed the classifier with its batch still open, so closing must have written
  // mail 78. With the newsletter that makes 2 ham.
  Classifier reopened(file_, Immediate());
  EXPECT_EQ(reopened.totals().spam_messages, 1u + Classifier::kBatchMessages);
  EXPECT_EQ(reopened.totals().ham_messages, 2u);
}

TEST_F(ClassifierTest, TheModelOutlivesTheProcessAndReachesOtherConnections) {
  const MessageText probe = MakeMail(true, 3);
  double learned;
  {
    Classifier classifier(file_, Immediate());
    Train(classifier, 20);
    learned = classifier.Classify(probe).probability;
  }
  Classifier reopened(file_, Immediate());
  // The probability must be the same to the last bit, as it comes from the same stored counts.
  EXPECT_EQ(reopened.Classify(probe).probability, learned);

  // A second connection learns; the first sees it on its next classification, unasked.
  Classifier other(file_, Immediate());
  const MessageText newsletter = Newsletter();
  // This reading also makes the first connection take in the state before the other one learns, so
  // the rise below shows that it noticed the change.
  const double before = reopened.Classify(newsletter).probability;
  other.Learn(newsletter, Label::kSpam);
  EXPECT_GT(reopened.Classify(newsletter).probability, before);
  EXPECT_EQ(reopened.totals().spam_messages, 21u);
}

TEST_F(ClassifierTest, ASecondProcessSeesLearning) {
  Classifier classifier(file_, Immediate());
  Train(classifier, 20);
  const MessageText newsletter = Newsletter();
  const double before = classifier.Classify(newsletter).probability;

  // The child opens its own classifier, because an SQLite connection must not be used across a
  // fork.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit status 0 means learned, 1 that something was thrown, and 2 that learning had another
    // outcome.
    int status = 1;
    try {
      Classifier own(file_, Immediate());
      status = own.Learn(newsletter, Label::kSpam) == LearnOutcome::kLearned ? 0 : 2;
    } catch (...) {
    }
    // Leaves without running the destructors of the objects copied from the parent and without
    // returning into the test runner, which would otherwise go on in two processes.
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit status has meaning just for a process that ended by itself, so that is tested first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(classifier.Classify(newsletter).probability, 0.9);
  EXPECT_GT(classifier.Classify(newsletter).probability, before);
  // The learning is the other process's: this one cannot count it a second time.
  EXPECT_EQ(classifier.Learn(newsletter, Label::kSpam), LearnOutcome::kAlreadyLearned);
}

TEST_F(ClassifierTest, FilesItCannotUseAreRefusedByName) {
  const std::filesystem::path missing = folder_ / "no-such-folder" / "model.db";
  try {
    Classifier classifier(missing);
    FAIL() << "opened " << missing;
  } catch (const engine::sqlite::Error& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
  // The stream is a temporary, so the text is on disk before the classifier tries to open the
  // file.
  std::ofstream(file_) << "this is not a database, only some text long enough to be read";
  EXPECT_THROW(Classifier{file_}, engine::sqlite::Error);
}

}  // namespace

namespace {

TEST(ClassificationSummary, IsOneShortLine) {
  engine::learning::Classification c;
  c.probability = 0.998;
  c.top = {{"free money", 0.99}, {"subject:cheap\r\nX-Injected: yes", 0.98}};
  const std::string line = engine::learning::Summary(c);
  // Finding the text at position 0 is a starts-with test. The expected part stops before the line
  // break, whose replacement is left open; the next check just rules out a raw one.
  EXPECT_EQ(line.rfind("classifier 99.8% spam: free money, subject:cheap", 0), 0u) << line;
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  // 31 letters and an e-acute per token put the fourth token's e-acute across the limit.
  c.top.assign(20, {std::string(31, 'x') + "\xC3\xA9", 0.99});
  // The lead-in takes 23 bytes and a token with its separator 35 (31 letters, 2 bytes of e-acute,
  // comma and space). The fourth token thus starts at byte 128, with its e-acute at bytes 159 and
  // 160.
  const std::string cut = engine::learning::Summary(c);
  EXPECT_LE(cut.size(), engine::learning::kMaxSummaryBytes);
  // Without the cast a signed char would be negative and never equal 0xC3, so the check could not
  // fail.
  EXPECT_NE(static_cast<unsigned char>(cut.back()), 0xC3);  // not half a character
}

}  // namespace
