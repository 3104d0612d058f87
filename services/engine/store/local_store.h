// The store of one data folder on this machine: the model in "model.db", the local database in
// "localdb.db", both SQLite files that every process on the folder shares.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "services/engine/learning/classifier.h"
#include "services/engine/localdb/local_database.h"
#include "services/engine/store/engine_store.h"

namespace engine {

inline constexpr std::string_view kModelFile = "model.db";
inline constexpr std::string_view kLocalDatabaseFile = "localdb.db";

struct LocalStoreOptions {
  learning::ClassifierOptions classifier;
  localdb::LocalDatabaseOptions local_database;
};

class LocalStore final : public EngineStore {
 public:
  // Creates the folder when missing. Throws std::filesystem::filesystem_error or
  // sqlite::Error naming the file.
  explicit LocalStore(const std::filesystem::path& folder, const LocalStoreOptions& options = {});

  Examination Examine(const learning::MessageText& message) override;
  learning::LearnOutcome Learn(const learning::MessageText& message,
                               learning::Label label) override;
  learning::UnlearnOutcome Unlearn(const learning::MessageText& message) override;
  void BeginLearningBatch() override { classifier_.BeginBatch(); }
  void EndLearningBatch() override { classifier_.EndBatch(); }

  localdb::BanResult Ban(const learning::MessageText& message) override;
  void Unban(localdb::EntryId id) override;

  // Beyond the checks' needs, for the command line: learning a folder of mail in one step,
  // counts, and taking in other processes' changes at once.
  std::vector<learning::LearnOutcome> Learn(std::span<const learning::Classifier::Example> batch);
  learning::ModelTotals model_totals() const { return classifier_.totals(); }
  size_t banned() const { return local_database_.size(); }
  void Refresh();

 private:
  learning::Classifier classifier_;
  localdb::LocalDatabase local_database_;
};

// The text a message is banned and found by: its decoded body, or its subject when the body
// holds no text (an image-only message).
std::string_view BanText(const learning::MessageText& message);

}  // namespace engine
