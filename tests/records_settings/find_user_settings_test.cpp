// Looking up a user's entry in the per-user list of the settings.
#include <optional>
#include <string>
#include <vector>

#include "plugin/records/antispam_settings.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/task_settings_per_user.h"
#include "records_fixture.h"

namespace {

using FindUser = RecordsTest;

// The list as text: [name:level] per entry, with the NonLatinLevel of the entry's cAsBwList,
// '-' for no record, "other" for a record of another type; [null] for an empty position.
std::u16string Describe(const cTaskSettingsPerUser& settings) {
  // Positions keep their list order in the text, so one string comparison checks names, levels,
  // order and length together.
  std::u16string out;
  for (tDWORD i = 0; i < settings.UserSettings.Count(); ++i) {
    // ItemAs gives null both for an empty position and for a record that is not an entry, so
    // either one shows up as [null].
    const auto* entry = settings.UserSettings.ItemAs<cTaskSettingsPerUserItem>(i);
    if (!entry) {
      out += u"[null]";
      continue;
    }
    out += u"[" + std::u16string(entry->UserName.view()) + u":";
    // As also gives null for a record of another type, so the missing record has to be told apart
    // first; otherwise '-' and "other" would look the same.
    if (!entry->Settings) {
      out += u"-";
    } else if (const auto* list = entry->Settings.As<cAsBwList>()) {
      // std::to_string yields narrow characters, and the digits are widened one at a time: level
      // 50 appends u'5', then u'0'.
      for (char c : std::to_string(list->NonLatinLevel)) out += static_cast<char16_t>(c);
    } else {
      out += u"other";
    }
    out += u"]";
  }
  return out;
}

// An entry to put in the list before the look-up.
struct Entry {
  std::optional<std::u16string> name;  // nullopt: an empty position
  int level = -1;                      // NonLatinLevel of its cAsBwList; -1: no record
  bool other_type = false;             // its record is not a cAsBwList
};

// Entries are appended in the order given, so an index into `entries` is also the index in
// UserSettings, provided the list starts empty. A failed ASSERT here leaves only this function;
// the calling test goes on.
void Build(cTaskSettingsPerUser& settings, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (!e.name) {
      // Growing by one without creating a record leaves the new last position null.
      ASSERT_EQ(settings.UserSettings.Resize(settings.UserSettings.Count() + 1), 0);
      continue;
    }
    // other_type wins over level. {u"bob", 5} gets a cAsBwList, {u"bob", -1, true} an entry record
    // in its place, and {u"bob"} type 0, which leaves Settings null.
    const tDWORD type = e.other_type   ? cTaskSettingsPerUserItem::kTypeId
                        : e.level >= 0 ? cAsBwList::kTypeId
                                       : 0;
    cTaskSettingsPerUserItem* entry = RecordsTest::AddEntry(settings, *e.name, type);
    // BwListOf gives null when there is no record or one of another type, so a level is stored
    // only where a cAsBwList was made.
    if (cAsBwList* list = RecordsTest::BwListOf(entry)) list->NonLatinLevel = e.level;
  }
}

TEST_F(FindUser, FindsCreatesOrRefusesAsTheListSays) {
  const Entry kNull{std::nullopt};
  struct Case {
    const char* name;
    std::vector<Entry> list;
    std::u16string user;
    bool create;
    // Null is expected both when nothing was found or created and when the user's entry exists but
    // holds a record of another type.
    int found;  // index of the entry returned, -1 for null
    std::u16string after;
  };
  // Level 50 marks a newly made record, while any other level was put there by Build or copied
  // from a default. With {u"", 11} ahead of {u".DEFAULT", 22}, carol is appended at index 2 with
  // 11; with the two swapped she gets 22, since the first default in the list is the one copied.
  const Case cases[] = {
      {"empty list, default", {}, u"", true, 0, u"[.DEFAULT:50]"},
      {"empty list, a user", {}, u"bob", true, 0, u"[bob:50]"},
      {"empty list, no create", {}, u"", false, -1, u""},
      {"empty list, a user, no create", {}, u"bob", false, -1, u""},
      {"empty name first", {{u"", 11}, {u".DEFAULT", 22}}, u"", false, 0, u"[:11][.DEFAULT:22]"},
      {"named default first", {{u".DEFAULT", 22}, {u"", 11}}, u"", false, 0, u"[.DEFAULT:22][:11]"},
      {"copy of the first default",
       {{u"", 11}, {u".DEFAULT", 22}},
       u"carol",
       true,
       2,
       u"[:11][.DEFAULT:22][carol:11]"},
      {"copy of the first default, other order",
       {{u".DEFAULT", 22}, {u"", 11}},
       u"carol",
       true,
       2,
       u"[.DEFAULT:22][:11][carol:22]"},
      {"Default is a user name",
       {{u".DEFAULT", 22}},
       u"Default",
       true,
       1,
       u"[.DEFAULT:22][Default:22]"},
      {"names are compared exactly", {{u"bob", 5}}, u"BOB", true, 1, u"[bob:5][BOB:50]"},
      {"a found entry gets its record", {{u"bob"}}, u"bob", false, 0, u"[bob:50]"},
      {"a record of another type", {{u"bob", -1, true}}, u"bob", true, -1, u"[bob:other]"},
      {"empty positions are passed over", {kNull, {u"bob", 5}}, u"bob", false, 1, u"[null][bob:5]"},
      {"a default without a record", {{u".DEFAULT"}}, u"dave", true, 1, u"[.DEFAULT:-][dave:50]"},
      // Copied, it would give the user a record of the wrong type for good.
      {"a default of another type is not copied",
       {{u".DEFAULT", -1, true}},
       u"eve",
       true,
       1,
       u"[.DEFAULT:other][eve:50]"},
      {"a user, no create",
       {{u"alice", 7}, {u".DEFAULT", 22}},
       u"alice",
       false,
       0,
       u"[alice:7][.DEFAULT:22]"},
      {"no default yet", {{u"alice", 7}}, u"", true, 1, u"[alice:7][.DEFAULT:50]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh settings for each case keep entries created by one look-up out of the next.
    cAntispamSettings settings;
    Build(settings, c.list);
    const as::HostString user = Str(c.user);
    const cTaskSettingsPerUserItem* found = FindUserSettings(settings, user, c.create);
    if (c.found < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Comparing addresses shows that the result is the list's own element, so a change made
      // through it reaches the settings.
      EXPECT_EQ(found, settings.UserSettings.At(c.found));
      // This holds without `create` too: a found entry that had no record has been given one by
      // now.
      ASSERT_NE(BwListOf(found), nullptr);
    }
    // Checked after a null answer as well, so a refused look-up must leave the list untouched.
    EXPECT_EQ(Describe(settings), c.after);
  }
}

TEST_F(FindUser, ACreatedEntryIsFoundAgainAndOwnsItsCopy) {
  cAntispamSettings settings;
  Build(settings, {{u".DEFAULT", 22}});
  const as::HostString user = Str(u"Default");
  cTaskSettingsPerUserItem* created = FindUserSettings(settings, user, true);
  ASSERT_NE(created, nullptr);
  // Asking again with `create` set must find the first entry rather than append a duplicate.
  EXPECT_EQ(FindUserSettings(settings, user, true), created);
  EXPECT_EQ(FindUserSettings(settings, user, false), created);
  EXPECT_EQ(settings.UserSettings.Count(), 2u);

  // Changing the default from 22 to 1 after the copy would show in the created entry if the two
  // shared a record; it has to stay at 22.
  BwListOf(settings.UserSettings.ItemAs<cTaskSettingsPerUserItem>(0))->NonLatinLevel = 1;
  EXPECT_EQ(BwListOf(created)->NonLatinLevel, 22u);
}

TEST_F(FindUser, SettingsWithoutAPerUserTypeMakeEntriesWithoutRecords) {
  cTaskSettingsPerUser settings;
  Build(settings, {{u"bob"}});
  const as::HostString bob = Str(u"bob");
  // Unlike with cAntispamSettings, a null Settings is no obstacle here: bob is returned as he is
  // and gets no record.
  EXPECT_EQ(FindUserSettings(settings, bob, false), settings.UserSettings.At(0));
  const as::HostString eve = Str(u"eve");
  const cTaskSettingsPerUserItem* created = FindUserSettings(settings, eve, true);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(Describe(settings), u"[bob:-][eve:-]");
}

// Every allocation of a creating look-up in turn fails once: the look-up then answers null and
// leaves the list as it was, or answers a complete entry; nothing leaks.
TEST_F(FindUser, ACreationFailingAnywhereAddsNothing) {
  const auto build = [](cAntispamSettings& settings) {
    Build(settings, {{u"alice", 7}, {u".DEFAULT", 22}});
    cAsBwList* list =
        RecordsTest::BwListOf(settings.UserSettings.ItemAs<cTaskSettingsPerUserItem>(1));
    // A rule inside the default's list makes the copy deeper than a bare record, so failures can
    // also strike while its contents are being copied.
    ASSERT_EQ(list->WhiteAddresses.Append(cAsBwListRule(u"*@friends.example")), 0);
  };
  const as::HostString user = Str(u"a user with a long name");
  uint64_t clean_allocations = 0;
  {
    cAntispamSettings settings;
    build(settings);
    // Counting starts after the list is built, so the difference covers the look-up alone and
    // gives the loop below its upper bound.
    const uint64_t before = Heap().AllocationCount();
    ASSERT_NE(FindUserSettings(settings, user, true), nullptr);
    clean_allocations = Heap().AllocationCount() - before;
  }
  for (uint64_t n = 1; n <= clean_allocations; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    // Taken before the settings exist and compared after they are destroyed. `user` outlives both
    // readings and so cancels out.
    const size_t live = Heap().LiveBlocks();
    {
      cAntispamSettings settings;
      build(settings);
      const std::u16string before = Describe(settings);
      // Armed only after the list is built, so that n counts from the look-up's own first
      // allocation.
      Heap().FailNthAllocation(n);
      const cTaskSettingsPerUserItem* found = FindUserSettings(settings, user, true);
      // Disarmed at once, so a fault that did not fire cannot hit later work.
      Heap().ClearFaults();
      if (!found) {
        EXPECT_EQ(Describe(settings), before);
      } else {
        // Level 22 shows that the default was really copied; falling back to a new record with 50
        // after a failed copy would not pass.
        EXPECT_EQ(Describe(settings), before + u"[a user with a long name:22]");
      }
    }
    EXPECT_EQ(Heap().LiveBlocks(), live);
  }
}

}  // namespace
