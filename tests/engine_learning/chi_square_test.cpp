#include "services/engine/learning/chi_square.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace engine::learning;

TEST(ChiSquare, ChiSquareSurvivalMatchesTheClosedForms) {
  // For 2, 4 and 6 degrees of freedom Q is e^-m times the first terms of e^m, m = chi2 / 2.
  for (double chi2 : {0.5, 2.0, 7.5, 30.0, 200.0}) {
    SCOPED_TRACE(chi2);
    const double m = chi2 / 2;
    EXPECT_NEAR(ChiSquareSurvival(chi2, 1), std::exp(-m), 1e-12);
    EXPECT_NEAR(ChiSquareSurvival(chi2, 2), std::exp(-m) * (1 + m), 1e-12);
    EXPECT_NEAR(ChiSquareSurvival(chi2, 3), std::exp(-m) * (1 + m + m * m / 2), 1e-12);
  }
  EXPECT_EQ(ChiSquareSurvival(0, 5), 1.0);
  EXPECT_EQ(ChiSquareSurvival(1e6, 10), 0.0);  // underflows to zero, not to garbage
}

TEST(ChiSquare, TokenProbabilityComparesRatesAndShrinksFewCounts) {
  const ScoringParameters p;
  EXPECT_EQ(TokenProbability({0, 0}, 100, 100, p), p.prior);
  // Spam is learned three times as often as ham here: the same rate on both sides is neutral,
  // but for the pseudo-count, which weighs a little more on the side learned less.
  EXPECT_NEAR(TokenProbability({30, 10}, 300, 100, p), 0.5, 1e-3);
  EXPECT_EQ(TokenProbability({30, 10}, 300, 100, ScoringParameters{.rate_pseudo_count = 0}), 0.5);
  const double once = TokenProbability({1, 0}, 100, 100, p);
  const double often = TokenProbability({50, 0}, 100, 100, p);
  EXPECT_GT(once, 0.5 + p.min_deviation);  // a token learned once already counts
  EXPECT_GT(often, once);
  EXPECT_LT(often, 1.0);
  EXPECT_NEAR(TokenProbability({0, 1}, 100, 100, p), 1 - once, 1e-12);
  // Nothing learned on one side yet: still finite and leaning the right way.
  EXPECT_GT(TokenProbability({3, 0}, 3, 0, p), 0.9);
}

TEST(ChiSquare, SilenceWeighsByHowMuchOfItsSideWasLearned) {
  // Never seen in ham, at the same spam rate: the model that learned more ham is surer.
  const ScoringParameters p;
  const double few_ham = TokenProbability({10, 0}, 100, 100, p);
  const double many_ham = TokenProbability({10, 0}, 100, 3000, p);
  EXPECT_GT(many_ham, few_ham);
  EXPECT_GT(few_ham, 0.5 + p.min_deviation);
  ScoringParameters without = p;
  without.rate_pseudo_count = 0;
  EXPECT_EQ(TokenProbability({10, 0}, 100, 100, without),
            TokenProbability({10, 0}, 100, 3000, without));
}

TEST(ChiSquare, LogOddsAreThoseOfTheScoreAndGoOnWhereItRounds) {
  for (const std::vector<double>& fs : std::vector<std::vector<double>>{
           {0.95, 0.2, 0.9}, {0.1, 0.3, 0.92, 0.04}, {0.6}, {0.99, 0.01}}) {
    ChiSquareSums sums;
    for (double f : fs) sums.Add(f);
    const double score = sums.Combine();
    EXPECT_NEAR(sums.LogOdds(), std::log(score / (1 - score)), 1e-9);
  }
  EXPECT_EQ(ChiSquareSums().LogOdds(), 0);
  // Where the score is 1 to the last bit, more spammy tokens still mean higher odds, and the
  // mirror image gives the opposite odds.
  ChiSquareSums spammy, spammier, hammy;
  for (int i = 0; i < 40; ++i) {
    spammy.Add(0.999);
    spammier.Add(0.999);
    hammy.Add(0.001);
  }
  for (int i = 0; i < 10; ++i) spammier.Add(0.999);
  EXPECT_EQ(spammy.Combine(), 1.0);
  EXPECT_GT(spammy.LogOdds(), 40);
  EXPECT_GT(spammier.LogOdds(), spammy.LogOdds());
  EXPECT_NEAR(hammy.LogOdds(), -spammy.LogOdds(), 1e-9 * spammy.LogOdds());
}

TEST(ChiSquare, CombinationIsSymmetricAndAgreesWithItsEvidence) {
  EXPECT_EQ(CombineChiSquare({}), 0.5);
  const std::vector<double> spammy(20, 0.99);
  const std::vector<double> hammy(20, 0.01);
  EXPECT_GT(CombineChiSquare(spammy), 0.999);
  EXPECT_LT(CombineChiSquare(hammy), 0.001);
  EXPECT_NEAR(CombineChiSquare(std::vector<double>{0.9, 0.1, 0.97, 0.03}), 0.5, 1e-12);
  std::vector<double> mixed = {0.95, 0.2, 0.9};
  const double before = CombineChiSquare(mixed);
  mixed.push_back(0.99);
  EXPECT_GT(CombineChiSquare(mixed), before);
}

}  // namespace
