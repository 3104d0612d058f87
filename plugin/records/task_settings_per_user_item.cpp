/*
 * Copies one user's entry; only the Settings copy can report failure.
 */
#include "plugin/records/task_settings_per_user_item.h"

tERROR cTaskSettingsPerUserItem::CopyLevel(const cTaskSettingsPerUserItem& source) {
  as::records::CopyString(UserName, source.UserName);
  return Settings.CopyFrom(source.Settings.get());
}
