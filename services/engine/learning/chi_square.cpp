#include "services/engine/learning/chi_square.h"

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <limits>
#include <utility>

namespace engine::learning {
namespace {

// Keeps ln f and ln(1 - f) finite when a parameter set allows f to reach 0 or 1.
constexpr double kProbabilityFloor = 1e-9;

}  // namespace

double TokenProbability(TokenCounts counts, uint64_t spam_messages, uint64_t ham_messages,
                        const ScoringParameters& parameters) {
  return TokenRates(spam_messages, ham_messages, parameters).Probability(counts);
}

TokenRates::TokenRates(uint64_t spam_messages, uint64_t ham_messages,
                       const ScoringParameters& parameters)
    // A side with no message learned yet gives no rate; count it as one message, so the
    // first tokens learned lean the right way without becoming certain.
    : per_spam_(1 / (static_cast<double>(std::max<uint64_t>(spam_messages, 1)) +
                     2 * parameters.rate_pseudo_count)),
      per_ham_(1 / (static_cast<double>(std::max<uint64_t>(ham_messages, 1)) +
                    2 * parameters.rate_pseudo_count)),
      pseudo_count_(parameters.rate_pseudo_count),
      strength_(parameters.strength),
      prior_weight_(parameters.strength * parameters.prior),
      prior_(parameters.prior) {}

double TokenRates::Probability(TokenCounts counts) const {
  const double n = static_cast<double>(counts.spam) + static_cast<double>(counts.ham);
  if (n == 0) return prior_;
  const double spam_rate = (counts.spam + pseudo_count_) * per_spam_;
  const double ham_rate = (counts.ham + pseudo_count_) * per_ham_;
  const double p = spam_rate / (spam_rate + ham_rate);
  const double f = (prior_weight_ + n * p) / (strength_ + n);
  return std::clamp(f, kProbabilityFloor, 1 - kProbabilityFloor);
}

double ChiSquareSurvival(double chi2, uint32_t half_degrees) {
  if (half_degrees == 0 || chi2 <= 0) return 1;
  // For 2N degrees of freedom, Q(chi2) is the regularised upper incomplete gamma function
  // Q(N, chi2 / 2); the library evaluates it in a few steps where the textbook series would
  // take N terms, and underflows cleanly to 0.
  return boost::math::gamma_q(static_cast<double>(half_degrees), chi2 / 2);
}

void ChiSquareSums::Add(double f) {
  sum_log_f_ += std::log(f);
  sum_log_not_f_ += std::log1p(-f);
  ++count_;
}

double ChiSquareSums::Combine() const {
  if (count_ == 0) return 0.5;
  // Many spammy tokens make Σ ln(1 - f) very negative, which the chi-square test calls
  // unlikely by chance: that is the evidence for spam, and Σ ln f the evidence for ham.
  const double spam = 1 - ChiSquareSurvival(-2 * sum_log_not_f_, count_);
  const double ham = 1 - ChiSquareSurvival(-2 * sum_log_f_, count_);
  return (1 + spam - ham) / 2;
}

double ChiSquareSums::LogOdds() const {
  if (count_ == 0) return 0;
  // Combine() is (P_spam + Q_ham) / 2 and its complement (Q_spam + P_ham) / 2, with P = 1 - Q
  // the distribution function. 1 - Q loses P's digits only where Q is near 1, so P is asked of
  // the library there alone; the odds then stay exact where the score rounds to 1. One of the
  // two sums is at least 1/2, the other is kept off zero.
  const double n = count_;
  const auto both = [n](double x) {  // x = chi2 / 2
    const double q = boost::math::gamma_q(n, x);
    return std::pair{q < 0.5 ? 1 - q : boost::math::gamma_p(n, x), q};
  };
  const auto [p_spam, q_spam] = both(-sum_log_not_f_);
  const auto [p_ham, q_ham] = both(-sum_log_f_);
  constexpr double kFloor = std::numeric_limits<double>::min();
  return std::log(std::max(p_spam + q_ham, kFloor)) - std::log(std::max(q_spam + p_ham, kFloor));
}

double CombineChiSquare(std::span<const double> probabilities) {
  ChiSquareSums sums;
  for (double f : probabilities) sums.Add(f);
  return sums.Combine();
}

}  // namespace engine::learning
