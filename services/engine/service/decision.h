// How the engine's findings and the user's parameters make the status of a message, and the
// one-line status texts that say why.
//
// Precedence, first that applies:
//   5  the sender is on the user's white list
//   4  the sender is on the user's black list
//   1  the message is in the local database, or a near copy of an entry there
//   5  the white phrases found weigh 100 % or more together
//   4  the black phrases found weigh 100 % or more together
//   1, 2, 0  one of the engine's test messages (spam, probable spam, not spam)
//   3  a MIME flag whose trigger the user set to "not spam"
//   1, 2, 0  the spam probability against the spam and probable-spam thresholds
// The probability joins the classifier's and the rules' evidence (ScoreWeights),
// then lighter phrases move it (black ones as one more check of that weight, white ones
// taking their share off) and the user's sensitivity shifts it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/engine/service/analysis.h"
#include "services/engine/service/user_parameters.h"

namespace engine::service {

// The engine's status words (the record's: plugin/records/engine_records.h).
enum Status : int32_t {
  kNotSpam = 0,
  kSpam = 1,
  kProbableSpam = 2,
  kNotSpamByTrigger = 3,
  kBlackListed = 4,
  kTrusted = 5,
};

// Classifier probability p and rule score S combined as log-odds,
//     z = classifier_weight * clamp(logit p, ±max_evidence)
//         + (1 - |2p - 1|) * rule_weight * (S - rule_offset)
// and the probability σ(z). The rules count in proportion to the classifier's doubt: once the
// model is sure, its counts already hold what the rules found (the rule hits are features it
// learns), and adding them again would count the same evidence twice; with nothing learned
// yet (p = 0.5) the rules decide alone, a score of rule_offset being even odds. Without rules
// the rule term is left out. The weights are measured by cross validation on the labelled
// corpus (bench/engine_detection.sh): with the default thresholds they put no ham at spam, and
// a model that knows nothing yet calls spam from a rule score of 12.3, probable spam from 6.4.
// The classifier's log-odds run far past the rules' (the text and the form of a message it is
// sure of add theirs, model.h), hence its small weight: on its own it calls spam from log-odds
// 18.3 and probable spam from 3.4. That catches 903 of 922 spam on the ten folds with no ham,
// and on the half split of bench/engine_half_split.sh 445 of 461 spam with 2 of 153 ham at
// spam (449 and none the other way). No weight clears both set-ups of ham: the half split's
// spammiest ham, learned from half as many, reach log-odds 22, above which the ten folds keep
// 900 spam; a weight of 0.11 keeps 901 there, 0.125 puts a third ham of the half split at spam.
struct ScoreWeights {
  double classifier_weight = 0.12;
  double max_evidence = 24.0;
  double rule_weight = 0.3;
  double rule_offset = 5.0;
};

double CombinedProbability(std::optional<double> classifier, std::optional<double> rule_score,
                           const ScoreWeights& weights);

// A status text is at most this long, never holds a line end or a control character, and is
// cut at a character boundary.
inline constexpr size_t kMaxStatusTextBytes = 160;
// Rules named in status texts, highest score first.
inline constexpr size_t kRulesNamed = 3;

struct Verdict {
  int32_t status = kNotSpam;
  double probability = 0;  // the spam probability the thresholds saw; 1 or 0 for list decisions
  ListFindings lists;
  std::vector<std::string> texts;  // UTF-8, one status line each, the decision first
  std::vector<uint32_t> flags;     // the message's MIME flags
};

Verdict Decide(const Analysis& analysis, const UserParameters& params, const ScoreWeights& weights);

// `text` made fit for a status line.
std::string StatusLine(std::string_view text);

}  // namespace engine::service
