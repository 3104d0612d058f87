/*
 * Serves the store calls out of two files in one folder by handing them to the classifier, the
 * local database or both. Examine asks both after a single extraction; Learn and Unlearn go to the
 * classifier, Ban and Unban to the local database. Banning and examining must pick the same text
 * of a message, so BanText and the choice made in Examine have to change together.
 */
#include "services/engine/store/local_store.h"

#include "services/engine/text/words.h"

namespace engine {
namespace {

// Runs inside the constructor's initialisers, so the folder exists before either file is opened;
// the second call finds it there and changes nothing.
std::filesystem::path InFolder(const std::filesystem::path& folder, std::string_view file) {
  std::filesystem::create_directories(folder);
  return folder / file;
}

}  // namespace

std::string_view BanText(const learning::MessageText& message) {
  text::WordReader reader(message.body);
  std::string_view word;
  // A body of mere punctuation, such as "-- ", yields no word and gives way to the subject.
  return reader.Next(word) ? std::string_view(message.body) : std::string_view(message.subject);
}

LocalStore::LocalStore(const std::filesystem::path& folder, const LocalStoreOptions& options)
    : classifier_(InFolder(folder, kModelFile), options.classifier),
      local_database_(InFolder(folder, kLocalDatabaseFile), options.local_database) {}

EngineStore::Examination LocalStore::Examine(const learning::MessageText& message) {
  // The extraction buffers of this thread, kept between messages.
  thread_local learning::FeatureExtractor extractor;
  thread_local learning::Features features;
  localdb::FingerprintBuilder body;
  extractor.Extract(message, features, &body);
  // The same text the message would be banned by (BanText): the body, or else the subject.
  const localdb::Fingerprint fingerprint =
      body.words() > 0 ? body.Finish() : localdb::MakeFingerprint(message.subject);
  return {classifier_.Classify(features), local_database_.Find(fingerprint)};
}

learning::LearnOutcome LocalStore::Learn(const learning::MessageText& message,
                                         learning::Label label) {
  return classifier_.Learn(message, label);
}

std::vector<learning::LearnOutcome> LocalStore::Learn(
    std::span<const learning::Classifier::Example> batch) {
  return classifier_.Learn(batch);
}

learning::UnlearnOutcome LocalStore::Unlearn(const learning::MessageText& message) {
  return classifier_.Unlearn(message);
}

localdb::BanResult LocalStore::Ban(const learning::MessageText& message) {
  // When the body has no words, both arguments are the subject.
  return local_database_.Ban(BanText(message), message.subject);
}

void LocalStore::Unban(localdb::EntryId id) {
  local_database_.Unban(id);
}

void LocalStore::Refresh() {
  classifier_.Refresh();
  local_database_.Refresh();
}

}  // namespace engine
