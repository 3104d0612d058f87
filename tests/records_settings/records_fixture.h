// Test support for the settings records: a host whose root is the plug-in's root for the test,
// a check that the test gave back every host heap block it made, and small builders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/task_settings_per_user.h"
#include "tests/support/host_fixture.h"

class RecordsTest : public HostFixture {
 public:
  hOBJECT root() const { return host_.Root(); }
  size_t LiveAtStart() const { return live_at_start_; }

  static std::u16string Text(const tHostString& str) { return std::u16string(as::StrView(str)); }
  static void SetText(tHostString& str, const std::u16string& text) {
    ASSERT_EQ(as::StrAssign(str, text.c_str()), 0);
  }
  static as::HostString Str(const std::u16string& text) {
    as::HostString str;
    SetText(str, text);
    return str;
  }

  // A new entry at the end of the list, named `name`, whose Settings is a new record of
  // `settings_type` (none for 0).
  static cTaskSettingsPerUserItem* AddEntry(cTaskSettingsPerUser& settings,
                                            const std::u16string& name,
                                            tDWORD settings_type = cAsBwList::kTypeId) {
    as::records::OwnedRecordVector& entries = settings.UserSettings;
    const tDWORD index = entries.Count();
    EXPECT_EQ(entries.Resize(index + 1), 0);
    return AddEntryAt(entries, index, name, settings_type);
  }
  // The same at a position the list already has.
  static cTaskSettingsPerUserItem* AddEntryAt(as::records::OwnedRecordVector& entries, tDWORD index,
                                              const std::u16string& name,
                                              tDWORD settings_type = cAsBwList::kTypeId) {
    EXPECT_EQ(entries.Create(index, cTaskSettingsPerUserItem::kTypeId), 0);
    auto* entry = entries.ItemAs<cTaskSettingsPerUserItem>(index);
    if (!entry) return nullptr;
    SetText(entry->UserName, name);
    if (settings_type != 0) {
      EXPECT_EQ(entry->Settings.Create(settings_type), 0);
    }
    return entry;
  }
  static cAsBwList* BwListOf(const cTaskSettingsPerUserItem* entry) {
    return entry ? entry->Settings.As<cAsBwList>() : nullptr;
  }
};
