// The engine of one data folder: the rule bases, the learning classifier and the local
// database behind one object that reads each message once and says what it is.
//
// One engine per data folder in the process: Open gives every caller that names the same
// folder the same engine while any of them holds it, so every task, thread and service object
// of the process shares its rule base and its stores. Other processes on the folder share the
// stores through SQLite (engine::LocalStore) and see a new rule base when they compile or load
// it.
//
// Thread safety: every method may be called from any number of threads at once. A check runs
// on the rule set that was in use when it began; CompileBases swaps the new set in whole.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "services/engine/rules/rule_base.h"
#include "services/engine/service/analysis.h"
#include "services/engine/service/decision.h"
#include "services/engine/service/user_parameters.h"
#include "services/engine/store/engine_store.h"
#include "services/engine/store/local_store.h"

namespace engine::service {

struct EngineOptions {
  LocalStoreOptions store;
  ScoreWeights weights;
};

class Engine {
 public:
  // The engine of `data` (made when missing), with the rule files of `bases` (its "rules"
  // folder). The compiled base saved in `data` is put in use; when there is none or it cannot
  // be read, the rule files are compiled. A base that cannot be had leaves the engine without
  // rules (base_error() says why), which is no failure: the lists, the classifier and the
  // local database still work. Null, with `error`, when the stores cannot be opened.
  static std::shared_ptr<Engine> Open(const std::filesystem::path& bases,
                                      const std::filesystem::path& data, std::string& error,
                                      const EngineOptions& options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Reads the message and finds out what it is, with the methods `params` allows.
  Analysis Analyze(std::string bytes, const UserParameters& params) const;

  struct Checked {
    std::shared_ptr<const mime::Message> message;
    Verdict verdict;
  };
  Checked Check(std::string bytes, const UserParameters& params) const;

  // The classifier learns the message as the user labelled it, with every rule family in use:
  // the rule hits are features too. Throws sqlite::Error; the model is then as before.
  learning::LearnOutcome Learn(std::string bytes, learning::Label label);
  learning::UnlearnOutcome Unlearn(std::string bytes);
  // A training run's bracket (EngineStore::BeginLearningBatch): its learning is written in
  // steps of many messages. EndLearning throws sqlite::Error when the last step fails.
  void BeginLearning() { store_->BeginLearningBatch(); }
  void EndLearning() { store_->EndLearningBatch(); }

  // Throws sqlite::Error (nothing banned) and, for Unban, localdb::UnknownEntry.
  localdb::BanResult Ban(std::string bytes);
  void Unban(localdb::EntryId id);

  // Compiles the rule files into the data folder and puts the new set in use; on failure the
  // set in use stays and the report names every bad rule with its file and line.
  rules::CompileReport CompileBases();

  // Why the engine runs without rules, in one status line; empty while a rule set is in use.
  std::string base_error() const;
  // The same with every reason, for the trace.
  std::string base_error_detail() const;
  const rules::RuleBase& rule_base() const { return rule_base_; }
  EngineStore& store() { return *store_; }
  const std::filesystem::path& data_folder() const { return data_; }
  const std::filesystem::path& bases_folder() const { return bases_; }

 private:
  Engine(std::filesystem::path bases, std::filesystem::path data, const EngineOptions& options);
  learning::MessageText ReadFully(std::string bytes) const;

  const std::filesystem::path bases_;
  const std::filesystem::path data_;
  const EngineOptions options_;
  rules::RuleBase rule_base_;
  std::unique_ptr<EngineStore> store_;
  mutable std::mutex base_error_mutex_;
  std::string base_error_;   // guarded by base_error_mutex_
  std::string base_detail_;  // guarded by base_error_mutex_
};

}  // namespace engine::service
