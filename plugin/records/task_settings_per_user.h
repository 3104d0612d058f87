// Task settings with per-user entries, and the look-up of a user's entry.
#pragma once

#include "plugin/records/record_members.h"
#include "plugin/records/task_settings.h"
#include "plugin/records/task_settings_per_user_item.h"

class cTaskSettingsPerUser
    : public as::records::Record<cTaskSettingsPerUser, cTaskSettings, 0x00000500> {
 public:
  // The operation behind the twelve record operations: the type of the record every per-user
  // entry carries. None of its own at this level (cSerializable's id).
  virtual tDWORD GetPerUserTypeId() const;

  tERROR CopyLevel(const cTaskSettingsPerUser& source);

  // Pointers to cTaskSettingsPerUserItem records the host created.
  as::records::OwnedRecordVector UserSettings;
};

// The entry of `user_name` in the settings, an empty name meaning the default entry (named
// empty or ".DEFAULT"). A found entry without a per-user record gets a new one; an entry whose
// record is of another type than the settings' per-user type gives null. With `create`, a user
// without an entry gets a new one at the end of the list ("" becomes ".DEFAULT") whose record
// is a copy of the default entry's when that is of the per-user type, else fresh; null when
// that cannot be made.
cTaskSettingsPerUserItem* FindUserSettings(cTaskSettingsPerUser& settings,
                                           const tHostString& user_name, bool create);
