#include "plugin/records/task_settings_per_user.h"

#include "plugin/frame/host_string_functions.h"

namespace {

constexpr char kDefaultUserName[] = ".DEFAULT";
constexpr tWCHAR kDefaultUserNameWide[] = u".DEFAULT";

bool IsDefaultName(const tHostString& name) {
  return name.length == 0 || as::StrEquals(name, kDefaultUserName);
}

// A new entry for `user_name` whose record is of `per_user_type`, filled from
// `default_settings` when there are any; null when any part of it cannot be made, so that no
// entry with a missing or half-made record is ever added.
cTaskSettingsPerUserItem* NewEntry(as::records::OwnedRecord& holder, const tHostString& user_name,
                                   tDWORD per_user_type, const cSerializable* default_settings) {
  if (ts::Failed(holder.Create(cTaskSettingsPerUserItem::kTypeId))) return nullptr;
  auto* entry = holder.As<cTaskSettingsPerUserItem>();
  if (!entry) return nullptr;
  const tERROR named = user_name.length == 0 ? as::StrAssign(entry->UserName, kDefaultUserNameWide)
                                             : as::StrCopy(entry->UserName, user_name);
  if (ts::Failed(named)) return nullptr;
  if (per_user_type == cSerializable::kTypeId) return entry;
  if (ts::Failed(entry->Settings.Create(per_user_type))) return nullptr;
  // Only a default of the per-user type is a model: a copy of anything else would replace
  // the new record, and the user would never get settings of the right type.
  if (default_settings && default_settings->GetTypeId() == per_user_type &&
      ts::Failed(entry->Settings.CopyFrom(default_settings))) {
    return nullptr;
  }
  return entry;
}

}  // namespace

tDWORD cTaskSettingsPerUser::GetPerUserTypeId() const {
  return cSerializable::kTypeId;
}

tERROR cTaskSettingsPerUser::CopyLevel(const cTaskSettingsPerUser& source) {
  return UserSettings.CopyFrom(source.UserSettings, cTaskSettingsPerUserItem::kTypeId);
}

cTaskSettingsPerUserItem* FindUserSettings(cTaskSettingsPerUser& settings,
                                           const tHostString& user_name, bool create) {
  const tDWORD per_user_type = settings.GetPerUserTypeId();
  const bool wants_default = user_name.length == 0;
  const cSerializable* default_settings = nullptr;
  bool default_seen = false;

  as::records::OwnedRecordVector& entries = settings.UserSettings;
  for (tDWORD i = 0; i < entries.Count(); ++i) {
    auto* entry = entries.ItemAs<cTaskSettingsPerUserItem>(i);
    if (!entry) continue;
    const bool is_default = IsDefaultName(entry->UserName);
    if (is_default && !default_seen) {
      default_seen = true;
      default_settings = entry->Settings.get();
    }
    const bool matches =
        wants_default ? is_default : as::StrEquals(entry->UserName, user_name.data);
    if (!matches) continue;
    if (!entry->Settings) {
      if (per_user_type != cSerializable::kTypeId) entry->Settings.Create(per_user_type);
      return entry;
    }
    return entry->Settings->GetTypeId() == per_user_type ? entry : nullptr;
  }
  if (!create) return nullptr;

  as::records::OwnedRecord temporary;
  const cTaskSettingsPerUserItem* fresh =
      NewEntry(temporary, user_name, per_user_type, default_settings);
  if (!fresh) return nullptr;
  const tDWORD index = entries.Count();
  if (ts::Failed(entries.AppendCopy(*fresh, cTaskSettingsPerUserItem::kTypeId))) return nullptr;
  // A record copy keeps going when a string cannot be copied; an entry that lost its name on
  // the way would pass for the default entry, so it is not kept.
  auto* appended = entries.ItemAs<cTaskSettingsPerUserItem>(index);
  if (!appended || appended->UserName.length() != fresh->UserName.length()) {
    entries.Resize(index);
    return nullptr;
  }
  return appended;
}
