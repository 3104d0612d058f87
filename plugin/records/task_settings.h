// Settings every task has.
#pragma once

#include "plugin/records/policy_settings.h"
#include "plugin/records/record_members.h"

class cTaskSettings : public as::records::Record<cTaskSettings, cPolicySettings, 0x00000200> {
 public:
  tERROR CopyLevel(const cTaskSettings& source);

  // A record of any type the host attaches; copied through the host, not read here.
  as::records::OwnedRecord ExtraSettings;
  tDWORD Revision = 1;
};
