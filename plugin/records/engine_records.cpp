/*
 * Copies the engine's answer and the user parameters handed to the engine. Plain words and option
 * tables are assigned directly, while the vectors can fail, so their results are gathered and
 * FirstFailure picks the one to report.
 */
#include "plugin/records/engine_records.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace qivflt {
namespace {

// Every vector is copied even after one of them failed; the first failure is the answer.
tERROR FirstFailure(std::initializer_list<tERROR> results) {
  const auto failed = std::find_if(results.begin(), results.end(), ts::Failed);
  return failed == results.end() ? ts::kOk : *failed;
}

}  // namespace

tERROR CQivFltResult::CopyLevel(const CQivFltResult& source) {
  Status = source.Status;
  Reserved = source.Reserved;
  as::records::CopyString(Text, source.Text);
  // The braced list is evaluated from left to right and in full before FirstFailure runs, so a
  // failing vector does not keep later ones from being copied. If StatusTexts succeeds and both
  // phrase lists fail, the error of WhitePhrases is returned.
  return FirstFailure({
      StatusTexts.CopyFrom(source.StatusTexts),
      WhitePhrases.CopyFrom(source.WhitePhrases),
      BlackPhrases.CopyFrom(source.BlackPhrases),
      WhiteAddresses.CopyFrom(source.WhiteAddresses),
      BlackAddresses.CopyFrom(source.BlackAddresses),
      MimeFlags.CopyFrom(source.MimeFlags),
  });
}

tERROR CQivFltUserParams::CopyLevel(const CQivFltUserParams& source) {
  Option0 = source.Option0;
  Option1 = source.Option1;
  // Whole entries are copied, the option number along with its value.
  std::copy(std::begin(source.MethodOptions), std::end(source.MethodOptions), MethodOptions);
  std::copy(std::begin(source.TriggerOptions), std::end(source.TriggerOptions), TriggerOptions);
  UserOption = source.UserOption;
  std::copy(std::begin(source.FixedOptions), std::end(source.FixedOptions), FixedOptions);
  SpamLevelLow = source.SpamLevelLow;
  SpamLevelHigh = source.SpamLevelHigh;
  // The answer is stored rather than returned here, because the switches and the tail words still
  // have to be copied whatever became of the rules.
  const tERROR rules = FirstFailure({
      WhiteAddresses.CopyFrom(source.WhiteAddresses),
      WhitePhrases.CopyFrom(source.WhitePhrases),
      BlackAddresses.CopyFrom(source.BlackAddresses),
      BlackPhrases.CopyFrom(source.BlackPhrases),
  });
  UseWhiteAddresses = source.UseWhiteAddresses;
  UseWhitePhrases = source.UseWhitePhrases;
  UseBlackAddresses = source.UseBlackAddresses;
  UseBlackPhrases = source.UseBlackPhrases;
  Tail0 = source.Tail0;
  Tail1 = source.Tail1;
  Tail2 = source.Tail2;
  Tail3 = source.Tail3;
  return rules;
}

}  // namespace qivflt
