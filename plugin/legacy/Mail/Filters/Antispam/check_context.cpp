/*
 * Folds each finding into one rating as an independent probability and derives the level from the
 * total.
 */
#include "plugin/legacy/Mail/Filters/Antispam/check_context.h"

namespace antispam_impl {

void CombineRate(CheckContext& context, double r) {
  CheckResult& result = context.Result;
  // A rating of 0.5 and an `r` of 0.6 give 1 - 0.4 * 0.5 = 0.8.
  result.Rating = 1.0 - (1.0 - r) * (1.0 - result.Rating);
  if (context.SpamThreshold <= result.Rating) {
    result.Level = kLevelSpam;
    context.DecisionFinal = 1;
  } else if (context.ProbableSpamThreshold <= result.Rating) {
    result.Level = kLevelProbableSpam;
  } else {
    result.Level = kLevelNotSpam;
  }
}

}  // namespace antispam_impl
