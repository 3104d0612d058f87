// The arithmetic of the classifier: a token's spam probability from its counts, pulled toward
// a prior when the counts are few, and the combination of a message's token probabilities
// into one score by the inverse chi-square test.
//
// Token probability. With s spam and h ham messages holding the token, out of S spam and H
// ham messages learned, each side's rate is estimated with a pseudo-count a,
// (s + a) / (S + 2a) and (h + a) / (H + 2a), and the raw estimate is their ratio
// p = rate_spam / (rate_spam + rate_ham), so a model fed three spam for every ham does not
// call every word spammy. The pseudo-count says what a side's silence is worth: a token never
// seen in 150 ham is less surely absent from ham than one never seen in 3,000, so a model that
// has learned few messages of a kind makes weaker claims about that kind. With n = s + h, the
// estimate is shrunk toward the prior x with the weight `strength`:
//     f = (strength * x + n * p) / (strength + n)
// so no count makes a token certain and few counts weigh less than many.
//
// Combination. Tokens with |f - 0.5| below `min_deviation` are left out (they only add noise
// and dilute the strong ones). For the N tokens kept, if the f were independent and uniform,
// -2 Σ ln f would follow a chi-square distribution with 2N degrees of freedom, so
//     S = 1 - Q(-2 Σ ln (1 - f), 2N)    (near 1 when many tokens are spammy)
//     H = 1 - Q(-2 Σ ln f, 2N)          (near 1 when many tokens are hammy)
//     score = (1 + S - H) / 2
// where Q is the chi-square survival function. The score is near 1 or 0 when the evidence
// agrees and near 0.5 when it conflicts or is missing, which is what makes a band of
// "unsure" meaningful. Its log-odds are also given exactly where the score itself rounds to
// 0 or 1, so that the scores of independent groups of tokens can be added (model.h).
#pragma once

#include <cstdint>
#include <span>

namespace engine::learning {

struct TokenCounts {
  uint32_t spam = 0;  // spam messages learned that hold the token
  uint32_t ham = 0;
};

// Measured by cross validation on the labelled corpus (bench/detection.sh): a weak pull
// toward the prior with a wide dead band scores best. A token learned once, in a model of as
// many spam as ham, has f = 0.958 (or 0.042) and still counts; a token whose two sides are
// within 4 to 1 of each other does not. The pseudo-count, measured on the whole engine at its
// default weights on the ten folds and on the half split (bench/engine_half_split.sh, 153 ham
// learned): without it the half split puts 5 of 153 ham at spam and the ten folds 1 (905 of
// 922 spam); 0.01: 4 ham, and 1 on the ten folds; 0.02: 2 ham, 903 spam and no ham on the ten
// folds; 0.03: 2 ham, 902 spam; 0.05: 1 ham, but 439 of 461 spam and 887 on the ten folds.
struct ScoringParameters {
  double strength = 0.05;
  double prior = 0.5;
  double min_deviation = 0.4;
  double rate_pseudo_count = 0.02;
  // Bounds the scoring work of a huge message; only the most extreme tokens are kept. Far
  // above what real mail reaches, since cutting the evidence short loses detection.
  uint32_t max_tokens = 2000;
};

// The token's probability f, or the prior when no message is known on either side.
double TokenProbability(TokenCounts counts, uint64_t spam_messages, uint64_t ham_messages,
                        const ScoringParameters& parameters);

// TokenProbability for many tokens of one model: the divisions by the totals done once.
class TokenRates {
 public:
  TokenRates(uint64_t spam_messages, uint64_t ham_messages, const ScoringParameters& parameters);
  double Probability(TokenCounts counts) const;

 private:
  double per_spam_;
  double per_ham_;
  double pseudo_count_;
  double strength_;
  double prior_weight_;  // strength * prior
  double prior_;
};

// The combination, fed one kept token probability at a time.
class ChiSquareSums {
 public:
  void Add(double f);
  double Combine() const;  // 0.5 for no token
  // ln(Combine() / (1 - Combine())), without the rounding of the score near 0 and 1; 0 for no
  // token.
  double LogOdds() const;

 private:
  double sum_log_f_ = 0;
  double sum_log_not_f_ = 0;
  uint32_t count_ = 0;
};

// The combined score of the kept token probabilities, each in (0, 1); 0.5 for none.
double CombineChiSquare(std::span<const double> probabilities);

// Q(chi2, 2 * half_degrees): the chi-square survival function for even degrees of freedom.
double ChiSquareSurvival(double chi2, uint32_t half_degrees);

}  // namespace engine::learning
