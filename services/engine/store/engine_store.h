// What the engine's checks need of its persistent knowledge, and nothing more: the learned
// model and the local database of banned messages. The checks hold an EngineStore and never
// know where it keeps its data, so a store shared by many filter nodes (a network service in
// front of the same two stores) can take the place of the local one without touching them.
//
// Implementations are safe for concurrent use from any number of threads, and report their
// failures by exceptions that say what failed and where (std::runtime_error and below).
#pragma once

#include <optional>

#include "services/engine/learning/message_text.h"
#include "services/engine/learning/model.h"
#include "services/engine/learning/model_store.h"
#include "services/engine/localdb/ban_index.h"
#include "services/engine/localdb/local_database.h"

namespace engine {

class EngineStore {
 public:
  virtual ~EngineStore() = default;

  struct Examination {
    learning::Classification classification;  // the spam probability and its top tokens
    std::optional<localdb::Match> banned;     // the entry the message is, or is a copy of
  };
  // What both stores say of a message, from one pass over its words.
  virtual Examination Examine(const learning::MessageText& message) = 0;

  virtual learning::LearnOutcome Learn(const learning::MessageText& message,
                                       learning::Label label) = 0;
  virtual learning::UnlearnOutcome Unlearn(const learning::MessageText& message) = 0;
  // What is learned between the two may be written in larger steps, and reach the checks only
  // then; the end writes the rest and throws what that write throws. Batches nest.
  virtual void BeginLearningBatch() = 0;
  virtual void EndLearningBatch() = 0;

  virtual localdb::BanResult Ban(const learning::MessageText& message) = 0;
  // Throws localdb::UnknownEntry for an id no entry has.
  virtual void Unban(localdb::EntryId id) = 0;
};

}  // namespace engine
