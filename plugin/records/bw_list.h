// A user's own settings: own addresses, white and black lists, and the per-user switches of
// the list checks. The host creates these records (the per-user type of cAntispamSettings);
// plug-in code reaches them through RecordCast from an entry's Settings.
#pragma once

#include "plugin/records/bw_list_rule.h"
#include "plugin/records/record_members.h"

class cAsBwList : public as::records::Record<cAsBwList, cSerializable, 0x9C550A00> {
 public:
  using Rules = as::records::RecordVector<cAsBwListRule>;

  tERROR CopyLevel(const cAsBwList& source);

  Rules MyAddresses;
  Rules WhiteAddresses;
  Rules WhitePhrases;
  Rules BlackAddresses;
  Rules BlackPhrases;
  tDWORD NonLatinLevel = 50;  // percent of non-ASCII characters from which the check fires
  tDWORD CheckRecipients = 0;
  tDWORD CheckNonLatin = 0;
  tDWORD NonLatinRating = 90;  // percent
  tDWORD EngineValue = 0;
  Rules ExtraRules;
  tDWORD UseWhiteAddresses = 1;
  tDWORD UseWhitePhrases = 1;
  tDWORD UseBlackAddresses = 1;
  tDWORD UseBlackPhrases = 1;
  tDWORD UseExtraRules = 0;
};
