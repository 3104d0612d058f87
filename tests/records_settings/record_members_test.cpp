// The members records own: pointers to host-created records, vectors of inline records and
// vectors of pointers with the per-user copy rule, also when the host heap runs out half-way.
#include <optional>
#include <string>
#include <vector>

#include "plugin/records/antispam_settings.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/bw_list_rule.h"
#include "plugin/records/record_members.h"
#include "records_fixture.h"

namespace {

using as::records::OwnedRecord;
using as::records::OwnedRecordVector;
using as::records::RecordVector;
using Members = RecordsTest;

std::u16string Patterns(const RecordVector<cAsBwListRule>& rules) {
  std::u16string out;
  for (const cAsBwListRule& rule : rules) out += u"[" + std::u16string(rule.Pattern.view()) + u"]";
  return out;
}

// The per-user list as text: [name] per entry, [null] for an empty position, [#list] for a
// position holding a record that is not an entry.
std::u16string Entries(const OwnedRecordVector& entries) {
  std::u16string out;
  for (tDWORD i = 0; i < entries.Count(); ++i) {
    const cSerializable* record = entries.At(i);
    const auto* entry = entries.ItemAs<cTaskSettingsPerUserItem>(i);
    out += u"[";
    if (!record) {
      out += u"null";
    } else if (!entry) {
      out += u"#list";
    } else {
      out += entry->UserName.view();
      if (const auto* list = entry->Settings.As<cAsBwList>())
        out += u" " + std::u16string(
                          list->MyAddresses.empty() ? u"" : list->MyAddresses[0].Pattern.view());
    }
    out += u"]";
  }
  return out;
}

TEST_F(Members, AnOwnedRecordCopiesThroughTheHostAndReplacesAnotherType) {
  OwnedRecord source;
  ASSERT_EQ(source.Create(cAsBwList::kTypeId), 0);
  source.As<cAsBwList>()->NonLatinLevel = 33;

  OwnedRecord target;
  ASSERT_EQ(target.Create(cTaskSettingsPerUserItem::kTypeId), 0);
  const size_t live = Heap().LiveBlocks();
  EXPECT_EQ(target.CopyFrom(source.get()), 0);
  ASSERT_NE(target.As<cAsBwList>(), nullptr);
  EXPECT_EQ(target.As<cAsBwList>()->NonLatinLevel, 33u);
  EXPECT_EQ(Heap().LiveBlocks(), live);  // the entry record went back before the copy came

  // A held record of the source's type is copied into, not replaced.
  cSerializable* held = target.get();
  source.As<cAsBwList>()->NonLatinLevel = 44;
  EXPECT_EQ(target.CopyFrom(source.get()), 0);
  EXPECT_EQ(target.get(), held);
  EXPECT_EQ(target.As<cAsBwList>()->NonLatinLevel, 44u);
  EXPECT_EQ(target.As<cTaskSettingsPerUserItem>(), nullptr);

  EXPECT_EQ(target.CopyFrom(nullptr), 0);
  EXPECT_FALSE(target);

  // The host failing to create the copy leaves the pointer null with the host's answer.
  Heap().FailNthAllocation(1);
  EXPECT_EQ(target.CopyFrom(source.get()), ts::errNoMemory);
  EXPECT_FALSE(target);
}

TEST_F(Members, AVectorOfInlineRecordsCountsByRecordSize) {
  RecordVector<cAsBwListRule> rules;
  for (const char16_t* text : {u"a", u"b", u"c", u"d"})
    ASSERT_EQ(rules.Append(cAsBwListRule(text)), 0);
  EXPECT_EQ(rules.Count(), 4u);
  EXPECT_EQ(rules.raw().size, 4 * sizeof(cAsBwListRule));
  ASSERT_EQ(rules.Append(rules[1]), 0);  // an element of the vector itself, which moves
  EXPECT_EQ(Patterns(rules), u"[a][b][c][d][b]");

  rules.EraseAt(0);
  rules.EraseAt(2);
  rules.EraseAt(7);  // past the end: nothing
  EXPECT_EQ(Patterns(rules), u"[b][c][b]");
  EXPECT_EQ(rules[2].Weight, 100u);

  RecordVector<cAsBwListRule> copy;
  ASSERT_EQ(copy.Append(cAsBwListRule(u"old")), 0);
  copy[0].Weight = 5;
  ASSERT_EQ(copy.CopyFrom(rules), 0);
  EXPECT_EQ(Patterns(copy), u"[b][c][b]");
  EXPECT_EQ(copy[0].Weight, 100u);
  rules.EraseAt(1);
  ASSERT_EQ(copy.CopyFrom(rules), 0);  // shorter: the last one is destroyed
  EXPECT_EQ(Patterns(copy), u"[b][b]");
}

TEST_F(Members, AVectorOfInlineRecordsUnderMemoryFailures) {
  RecordVector<cAsBwListRule> source;
  ASSERT_EQ(source.Append(cAsBwListRule(u"a much longer pattern")), 0);
  ASSERT_EQ(source.Append(cAsBwListRule(u"x")), 0);

  // Growing fails: the vector stays as it was and the host's answer comes back.
  RecordVector<cAsBwListRule> target;
  ASSERT_EQ(target.Append(cAsBwListRule(u"kept")), 0);
  Heap().FailNthAllocation(1);
  EXPECT_EQ(target.CopyFrom(source), ts::errNoMemory);
  EXPECT_EQ(Patterns(target), u"[kept]");
  Heap().FailNthAllocation(1);
  EXPECT_EQ(target.Append(source[0]), ts::errNoMemory);
  EXPECT_EQ(Patterns(target), u"[kept]");

  // A pattern that cannot be copied keeps its old text; the rest is copied.
  ASSERT_EQ(target.Append(cAsBwListRule(u"y")), 0);
  Heap().FailNthAllocation(1);
  EXPECT_EQ(target.CopyFrom(source), 0);
  EXPECT_EQ(Patterns(target), u"[kept][x]");
}

TEST_F(Members, PerUserListsCopyByTheirOwnRule) {
  using Spec = std::vector<std::optional<std::u16string>>;  // nullopt: an empty position
  struct Case {
    const char* name;
    Spec target, source;
    std::u16string expected;
  };
  const Case cases[] = {
      {"shorter source", {u"a", u"b", u"c"}, {u"x"}, u"[x x]"},
      {"null source entry", {u"a", u"b"}, {u"x", std::nullopt}, u"[x x][null]"},
      {"longer source", {u"a"}, {u"x", u"y", u"z"}, u"[x x][y y][z z]"},
      {"empty source", {u"a", u"b"}, {}, u""},
      // "#list": a position holding a per-user record instead of an entry.
      // A source position that holds no entry leaves no stale entry behind.
      {"not an entry", {u"a"}, {u"#list", u"#list"}, u"[null][null]"},
      // A target position that holds no entry cannot take the copy: it gets a new entry.
      {"over a record that is not an entry", {u"#list", u"b"}, {u"x", u"y"}, u"[x x][y y]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto build = [](cAntispamSettings& settings, const Spec& spec) {
      OwnedRecordVector& entries = settings.UserSettings;
      for (const auto& name : spec) {
        const tDWORD index = entries.Count();
        ASSERT_EQ(entries.Resize(index + 1), 0);
        if (!name) continue;
        if (*name == u"#list") {
          ASSERT_EQ(entries.Create(index, cAsBwList::kTypeId), 0);
          continue;
        }
        cTaskSettingsPerUserItem* entry = AddEntryAt(entries, index, *name);
        ASSERT_EQ(BwListOf(entry)->MyAddresses.Append(cAsBwListRule(name->c_str())), 0);
      }
    };
    cAntispamSettings target, source;
    build(target, c.target);
    build(source, c.source);
    EXPECT_EQ(target.Assign(source, false, false), 0);
    EXPECT_EQ(Entries(target.UserSettings), c.expected);
  }
}

TEST_F(Members, PerUserCopyGoesOnWhenAnEntryCannotBeCreated) {
  cAntispamSettings source;
  AddEntry(source, u"x");
  AddEntry(source, u"y");
  cTaskSettingsPerUser target;  // only the per-user level: no strings of its own to copy
  // The vector grows (1), then the host creates the first entry (2).
  Heap().FailNthAllocation(2);
  EXPECT_EQ(target.Assign(source, false, false), 0);
  EXPECT_EQ(Entries(target.UserSettings), u"[null][y ]");

  // A list that cannot grow fails the copy and keeps what it held.
  cTaskSettingsPerUser other;
  AddEntry(other, u"kept");
  Heap().FailNthAllocation(1);
  EXPECT_EQ(other.Assign(source, false, false), ts::errNoMemory);
  EXPECT_EQ(Entries(other.UserSettings), u"[kept ]");
}

// An entry whose own record cannot be copied has lost the user's lists: the copy says so,
// after copying the other entries all the same.
TEST_F(Members, PerUserCopyAnswersAnEntryWhoseListsWereNotCopied) {
  cAntispamSettings source;
  for (const char16_t* name : {u"x", u"y", u"z"}) {
    ASSERT_EQ(BwListOf(AddEntry(source, name))->MyAddresses.Append(cAsBwListRule(name)), 0);
  }
  uint64_t clean_allocations = 0;
  {
    cTaskSettingsPerUser target;
    const uint64_t before = Heap().AllocationCount();
    ASSERT_EQ(target.Assign(source, false, false), 0);
    clean_allocations = Heap().AllocationCount() - before;
  }
  size_t lost_lists = 0;
  for (uint64_t n = 1; n <= clean_allocations; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    cTaskSettingsPerUser target;
    Heap().FailNthAllocation(n);
    const tERROR result = target.Assign(source, false, false);
    Heap().ClearFaults();
    if (target.UserSettings.Count() == 0) {  // the list itself could not grow
      EXPECT_EQ(result, ts::errNoMemory);
      continue;
    }
    ASSERT_EQ(target.UserSettings.Count(), 3u);
    size_t copied = 0;
    bool lost = false;
    for (tDWORD i = 0; i < target.UserSettings.Count(); ++i) {
      const auto* entry = target.UserSettings.ItemAs<cTaskSettingsPerUserItem>(i);
      if (entry && !BwListOf(entry)) lost = true;
      if (entry && BwListOf(entry)) ++copied;
    }
    EXPECT_GE(copied, 2u);  // one failure costs one entry at most
    lost_lists += lost;
    if (lost) {
      EXPECT_EQ(result, ts::errNoMemory);
    }
  }
  EXPECT_GT(lost_lists, 0u);  // some allocation was that of an entry's lists
}

// Every allocation of a settings copy in turn fails once; each time the target stays a sound
// record that a later copy can fill, and all memory comes back.
TEST_F(Members, ASettingsCopyFailingAnywhereLeaksNothing) {
  const auto build_source = [](cAntispamSettings& s) {
    SetText(s.SpamSubjectPrefix, u"a prefix longer than the default one");
    ASSERT_EQ(s.ExtraSettings.Create(cAsBwList::kTypeId), 0);
    for (const char16_t* name : {u"alice", u".DEFAULT", u"bob"}) {
      cAsBwList* list = BwListOf(AddEntry(s, name));
      ASSERT_EQ(list->WhiteAddresses.Append(cAsBwListRule(u"*@friends.example")), 0);
      ASSERT_EQ(list->BlackPhrases.Append(cAsBwListRule(u"cheap pills")), 0);
    }
  };
  const auto build_target = [](cAntispamSettings& s) {
    for (const char16_t* name : {u"t1", u"t2", u"t3", u"t4"}) AddEntry(s, name);
  };

  uint64_t clean_allocations = 0;
  {
    cAntispamSettings source, target;
    build_source(source);
    build_target(target);
    const uint64_t before = Heap().AllocationCount();
    ASSERT_EQ(target.Assign(source, false, false), 0);
    clean_allocations = Heap().AllocationCount() - before;
  }
  ASSERT_GT(clean_allocations, 10u);

  for (uint64_t n = 1; n <= clean_allocations; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    const size_t live = Heap().LiveBlocks();
    {
      cAntispamSettings source, target;
      build_source(source);
      build_target(target);
      Heap().FailNthAllocation(n);
      const tERROR result = target.Assign(source, false, false);
      Heap().ClearFaults();
      EXPECT_TRUE(result == 0 || result == ts::errNoMemory) << result;
      for (tDWORD i = 0; i < target.UserSettings.Count(); ++i) {
        const cSerializable* entry = target.UserSettings.At(i);
        EXPECT_TRUE(!entry || entry->GetTypeId() == cTaskSettingsPerUserItem::kTypeId);
      }
      ASSERT_EQ(target.Assign(source, false, false), 0);
      EXPECT_EQ(Entries(target.UserSettings), Entries(source.UserSettings));
    }
    EXPECT_EQ(Heap().LiveBlocks(), live);
  }
}

}  // namespace
