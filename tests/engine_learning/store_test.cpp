/*
 * Runs the store that joins the learned model and the ban database in one data folder. A message
 * is banned, learned or examined through it, and one examination returns both the matching ban and
 * the classification. The tests check that bans survive a changed greeting, that unbanning and
 * unlearning undo their counterparts, and that two stores on the same folder see each other's
 * changes. The last test compares the fingerprint taken during an examination with the one taken
 * by a ban.
 */
#include "services/engine/store/local_store.h"

#include <gtest/gtest.h>

#include "tests/engine_learning/sample_mail.h"
#include "tests/engine_learning/temp_folder.h"

namespace {

using engine::EngineStore;
using engine::learning::Label;
using engine::learning::MessageText;

// Both parts keep their own refresh interval, and both must be zero for one store to see the
// other's bans and learning at once.
engine::LocalStoreOptions Immediate() {
  engine::LocalStoreOptions options;
  options.classifier.refresh_interval = std::chrono::milliseconds(0);
  options.local_database.refresh_interval = std::chrono::milliseconds(0);
  return options;
}

// Only the greeting varies, so two letters are near duplicates through the long shared body.
MessageText Letter(const std::string& greeting) {
  MessageText message;
  message.subject = "Your parcel is waiting";
  message.body = greeting +
                 "\n\nYour parcel could not be delivered because the customs fee of 2.99 EUR was "
                 "not paid. Please confirm your address and pay the fee within 48 hours at the "
                 "link below, or the parcel will be returned to the sender.";
  return message;
}

TEST(LocalStore, KeepsBothStoresInTheDataFolder) {
  engine_test::TempFolder folder;
  const auto data = folder / "data";
  // The subfolder does not exist yet; the store has to create it along with both files.
  engine::LocalStore store(data, Immediate());
  EXPECT_TRUE(std::filesystem::exists(data / engine::kModelFile));
  EXPECT_TRUE(std::filesystem::exists(data / engine::kLocalDatabaseFile));
}

TEST(LocalStore, TheChecksInterfaceBansLearnsAndFinds) {
  engine_test::TempFolder folder;
  engine::LocalStore local(folder.path(), Immediate());
  // Calls go through the base class, so they reach the local store by virtual dispatch, as they do
  // for a caller that knows just the interface.
  EngineStore& store = local;

  const auto ban = store.Ban(Letter("Dear customer,"));
  const auto found = store.Examine(Letter("Hello Anna Schmidt,")).banned;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, ban.id);
  // Ban was given no note, so the entry carries the message's subject.
  EXPECT_EQ(found->note, "Your parcel is waiting");
  store.Unban(ban.id);
  EXPECT_FALSE(store.Examine(Letter("Dear customer,")).banned);
  EXPECT_THROW(store.Unban(ban.id), engine::localdb::UnknownEntry);

  const MessageText spam = engine_test::MakeMail(true, 9);
  EXPECT_EQ(store.Learn(spam, Label::kSpam), engine::learning::LearnOutcome::kLearned);
  EXPECT_GT(store.Examine(spam).classification.probability, 0.5);
  EXPECT_EQ(store.Unlearn(spam), engine::learning::UnlearnOutcome::kUnlearned);
  // The one learned message is taken back and the model is empty again, so the result is the
  // neutral 0.5 exactly, not merely near it.
  EXPECT_EQ(store.Examine(spam).classification.probability, 0.5);
}

TEST(LocalStore, AMessageWithoutTextIsBannedByItsSubject) {
  engine_test::TempFolder folder;
  engine::LocalStore store(folder.path(), Immediate());
  MessageText image_only;
  image_only.subject = "Hot stock pick of the week";
  // Not empty, but without a word: whitespace must count as no text, or such messages would share
  // one ban.
  image_only.body = " \n ";
  EXPECT_EQ(engine::BanText(image_only), image_only.subject);
  const auto id = store.Ban(image_only).id;
  MessageText again = image_only;
  // An empty body and a blank one both fall back to the subject, so the match is exact.
  again.body.clear();
  const auto found = store.Examine(again).banned;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, id);
  EXPECT_TRUE(found->exact);
}

TEST(LocalStore, TwoStoresOnOneFolderSeeEachOther) {
  engine_test::TempFolder folder;
  engine::LocalStore first(folder.path(), Immediate());
  engine::LocalStore second(folder.path(), Immediate());
  const auto id = first.Ban(Letter("Dear customer,")).id;
  ASSERT_TRUE(second.Examine(Letter("Dear sir or madam,")).banned);
  second.Unban(id);
  EXPECT_FALSE(first.Examine(Letter("Dear customer,")).banned);
  second.Learn(engine_test::MakeMail(false, 4), Label::kHam);
  // The ham classified here is not the message learned, so the first store must have taken over
  // the word counts from the second.
  EXPECT_LT(first.Examine(engine_test::MakeMail(false, 5)).classification.probability, 0.5);
}

}  // namespace

namespace {

// The checks fingerprint a message in the classifier's pass over its words, a ban on the
// message's own text: both must come to the same entry, also past every word limit.
TEST(LocalStore, TheOnePassFingerprintIsTheBansFingerprint) {
  engine_test::TempFolder folder;
  engine::LocalStore store(folder.path(), Immediate());
  MessageText huge;
  huge.subject = "huge";
  // Runs 1000 words past the fingerprint's limit. Numbers repeat after 4000, and each seventh word
  // is split in two, as in "a 7".
  for (size_t i = 0; i < engine::localdb::kMaxWords + 1000; ++i) {
    huge.body += (i % 7 == 0 ? "a " : "word") + std::to_string(i % 4000) + ' ';
  }
  // The classifier stops reading a body earlier than the fingerprint does. If the limits were the
  // other way round, this text would not test that the shared pass goes on after the classifier
  // has enough.
  ASSERT_GT(engine::localdb::kMaxWords, engine::learning::kMaxBodyWords);
  const auto id = store.Ban(huge).id;
  const auto found = store.Examine(huge).banned;
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->exact);
  EXPECT_EQ(found->id, id);
}

}  // namespace
