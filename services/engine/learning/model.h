// The learned counts in memory, and the scoring of one message against them. The tokens of a
// message's text and of its form (Features::EvidenceOf) are combined apart (chi_square.h) and
// their log-odds added: the two say different things, who sent the mail and how against what
// it says, and in one test a long text's many tokens would set the measure that the header's
// few are judged by.
//
// Not synchronised: the classifier guards a Model with a reader/writer lock, so that scoring
// (const) runs on many threads at once while a learning step waits for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "services/engine/learning/chi_square.h"
#include "services/engine/learning/features.h"
#include "services/engine/learning/model_store.h"
#include "services/engine/learning/token_table.h"

namespace engine::learning {

struct TokenEvidence {
  std::string name;    // as Features::Name gives it
  double probability;  // the token's f: above 0.5 speaks for spam
};

struct Classification {
  double probability = 0.5;  // of spam; 0.5 also when nothing is known
  // The tokens that weighed most, strongest first, those that speak for the verdict's side
  // (spam at or above 0.5) before those against it.
  std::vector<TokenEvidence> top;
};

// How many tokens a classification names: enough for a one-line status text.
inline constexpr size_t kTopTokens = 3;

// One line for a status text, e.g. "classifier 99.8% spam: free money, subject:cheap,
// url:example.com"; never a CR or LF, whatever the tokens hold, and at most kMaxSummaryBytes.
inline constexpr size_t kMaxSummaryBytes = 160;
std::string Summary(const Classification& classification);

class Model {
 public:
  uint64_t spam_messages() const { return spam_messages_; }
  uint64_t ham_messages() const { return ham_messages_; }
  size_t token_count() const { return counts_.size(); }

  TokenCounts Counts(uint64_t hash) const;

  // Takes the store's counts and totals; a token counted nowhere any more is dropped.
  void Apply(const ModelChanges& changes);
  void Clear();

  // The counts as a whole, for a model kept in a file beside the store, and back.
  const TokenTable& table() const { return counts_; }
  void Replace(TokenTable&& counts, uint64_t spam_messages, uint64_t ham_messages);

  Classification Score(const Features& features, const ScoringParameters& parameters) const;

 private:
  TokenTable counts_;
  uint64_t spam_messages_ = 0;
  uint64_t ham_messages_ = 0;
};

}  // namespace engine::learning
