/*
 * Copies a user's lists and switches member by member. A list that fails does not stop the others:
 * if WhiteAddresses and BlackPhrases both fail, the answer is the error of WhiteAddresses, and the
 * remaining lists and all the switches are still taken over.
 */
#include "plugin/records/bw_list.h"

using as::records::KeepFirstFailure;

tERROR cAsBwList::CopyLevel(const cAsBwList& source) {
  tERROR result = ts::kOk;
  KeepFirstFailure(result, MyAddresses.CopyFrom(source.MyAddresses));
  KeepFirstFailure(result, WhiteAddresses.CopyFrom(source.WhiteAddresses));
  KeepFirstFailure(result, WhitePhrases.CopyFrom(source.WhitePhrases));
  KeepFirstFailure(result, BlackAddresses.CopyFrom(source.BlackAddresses));
  KeepFirstFailure(result, BlackPhrases.CopyFrom(source.BlackPhrases));
  NonLatinLevel = source.NonLatinLevel;
  CheckRecipients = source.CheckRecipients;
  CheckNonLatin = source.CheckNonLatin;
  NonLatinRating = source.NonLatinRating;
  EngineValue = source.EngineValue;
  KeepFirstFailure(result, ExtraRules.CopyFrom(source.ExtraRules));
  UseWhiteAddresses = source.UseWhiteAddresses;
  UseWhitePhrases = source.UseWhitePhrases;
  UseBlackAddresses = source.UseBlackAddresses;
  UseBlackPhrases = source.UseBlackPhrases;
  UseExtraRules = source.UseExtraRules;
  return result;
}
