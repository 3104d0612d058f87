// One rule of a user's address and phrase lists: a pattern with its switch, weight and kind.
#pragma once

#include "plugin/records/record_members.h"

class cAsBwListRule : public as::records::Record<cAsBwListRule, cSerializable, 0x9C550900> {
 public:
  cAsBwListRule() = default;
  // A rule in force for `text` (UTF-16 or the host's narrow text); a null text leaves the
  // pattern empty, and so does one that cannot be allocated.
  explicit cAsBwListRule(const tWCHAR* text);
  explicit cAsBwListRule(const char* text);

  tERROR CopyLevel(const cAsBwListRule& source);

  // Whether this rule's pattern, read as a text, fits the other rule's pattern, read as a
  // wildcard pattern (wildcard_match.h). Rules whose Enabled words differ never match. Both
  // patterns go through the host's rule transformation first, on copies.
  bool Matches(const cAsBwListRule& other) const;

  tDWORD Enabled = 1;
  as::HostString Pattern;
  tDWORD Weight = 100;
  tDWORD Type = 1;
};
