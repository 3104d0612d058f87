// One per-user entry of a task's settings: the user's name and the user's own settings record.
#pragma once

#include "plugin/records/record_members.h"

class cTaskSettingsPerUserItem
    : public as::records::Record<cTaskSettingsPerUserItem, cSerializable, 0x00000400> {
 public:
  tERROR CopyLevel(const cTaskSettingsPerUserItem& source);

  // Empty or ".DEFAULT" on the default entry.
  as::HostString UserName;
  // The user's record, of the type the settings name in GetPerUserTypeId; null until created.
  as::records::OwnedRecord Settings;
};
