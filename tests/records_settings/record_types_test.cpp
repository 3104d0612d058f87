// Every settings record type: its type id, the ids it is based on, its size, the host's
// registry, the slot of the per-user operation, and Reset.
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "plugin/records/antispam_settings.h"
#include "plugin/records/as_trigger.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/bw_list_rule.h"
#include "plugin/records/enabled_str_item.h"
#include "plugin/records/object_path_mask.h"
#include "plugin/records/policy_settings.h"
#include "plugin/records/record_types.h"
#include "plugin/records/task_settings.h"
#include "plugin/records/task_settings_per_user.h"
#include "plugin/records/task_settings_per_user_item.h"
#include "records_fixture.h"

namespace {

using RecordTypes = RecordsTest;

// One row of the table that the first two tests walk. make builds a new record with T's own
// constructor, and size is sizeof on the target being built, so the expected size follows the
// pointer width. The chain must not be empty, because its front is taken as the record's own id.
struct TypeCase {
  const char* name;
  std::function<std::shared_ptr<cSerializable>()> make;
  tDWORD size;
  std::vector<tDWORD> chain;  // its own id first, then every level below
  bool host_knows;            // the plug-in asks the host to create or copy these
};

// Derives make and size from the same T, so a row cannot pair one type's constructor with another
// type's size. The chain is written by hand, which keeps it independent of the answers it is
// checked against.
template <class T>
TypeCase Type(const char* name, std::vector<tDWORD> chain, bool host_knows = false) {
  return {name, [] { return std::shared_ptr<cSerializable>(std::make_shared<T>()); },
          static_cast<tDWORD>(sizeof(T)), std::move(chain), host_knows};
}

// A derived type repeats the whole chain of its base behind its own id: 0x500 is followed by 0x200
// and 0x600, and cAntispamSettings puts 0x9C555000 in front of those three. The id of
// cSerializable is left out here and checked separately.
std::vector<TypeCase> SettingsTypes() {
  return {
      Type<cPolicySettings>("cPolicySettings", {0x600}),
      Type<cTaskSettings>("cTaskSettings", {0x200, 0x600}),
      Type<cTaskSettingsPerUser>("cTaskSettingsPerUser", {0x500, 0x200, 0x600}),
      Type<cAntispamSettings>("cAntispamSettings", {0x9C555000, 0x500, 0x200, 0x600}, true),
      Type<cAsBwList>("cAsBwList", {0x9C550A00}, true),
      Type<cAsBwListRule>("cAsBwListRule", {0x9C550900}),
      Type<cAsTrigger>("cAsTrigger", {0x9C550D00}),
      Type<cEnabledStrItem>("cEnabledStrItem", {0x300}),
      Type<cTaskSettingsPerUserItem>("cTaskSettingsPerUserItem", {0x400}, true),
      Type<cObjectPathMask>("cObjectPathMask", {0xF0700}),
  };
}

TEST_F(RecordTypes, EachAnswersItsIdItsChainAndItsSize) {
  const std::vector<TypeCase> cases = SettingsTypes();
  // Each record is asked about the ids of all the other rows too, so a wrong yes is caught as well
  // as a wrong no. cTaskSettings, for instance, must accept 0x200 and 0x600 but deny 0x500 and
  // 0x9C555000.
  std::set<tDWORD> all_ids = {0x9C556000, 0x160200, 0x1234};  // and some ids of other records
  for (const TypeCase& c : cases) all_ids.insert(c.chain.begin(), c.chain.end());

  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<cSerializable> record = c.make();
    EXPECT_EQ(record->GetTypeId(), c.chain.front());
    EXPECT_EQ(record->GetSize(), c.size);
    EXPECT_EQ(record->Tag, 1u);
    EXPECT_TRUE(record->IsBasedOn(cSerializable::kTypeId));
    const std::set<tDWORD> chain(c.chain.begin(), c.chain.end());
    for (tDWORD id : all_ids) {
      SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << id);
      EXPECT_EQ(record->IsBasedOn(id), chain.count(id) != 0);
    }
  }
}

TEST_F(RecordTypes, TheHostCreatesAndCopiesTheTypesThePlugInAsksFor) {
  for (const TypeCase& c : SettingsTypes()) {
    SCOPED_TRACE(c.name);
    if (!c.host_knows) continue;
    const tDWORD id = c.chain.front();
    const tRecordType* type = nullptr;
    // Stops the test on failure, because the next line reads through the pointer that the host
    // fills in.
    ASSERT_EQ(root()->sys->FindRecordType(root(), id, &type), 0);
    EXPECT_EQ(type->size, c.size);

    cSerializable* made = nullptr;
    ASSERT_EQ(as::records::NewHostRecord(id, &made), 0);
    EXPECT_EQ(made->GetTypeId(), id);
    cSerializable* copy = nullptr;
    EXPECT_EQ(as::records::CopyHostRecord(&copy, *made), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetTypeId(), id);
    // The copy is a record of its own, so both have to be deleted for the heap to balance at the
    // end of the test.
    as::records::DeleteHostRecord(copy);
    as::records::DeleteHostRecord(made);
  }
}

// The host calls the per-user operation as the one behind the twelve record operations. Both
// targets lay out method tables the same way, and a pointer to a virtual member holds one
// more than the byte offset of its slot.
TEST_F(RecordTypes, PerUserTypeIdIsTheThirteenthOperation) {
  struct VirtualMember {
    uintptr_t slot_offset_plus_one;
    ptrdiff_t this_adjust;
  };
  const auto slot = [](auto member) {
    // Keeps the memcpy below from reading beyond the member pointer if its representation is not
    // two words.
    static_assert(sizeof(member) == sizeof(VirtualMember));
    VirtualMember raw;
    std::memcpy(&raw, &member, sizeof raw);
    // Slot 12 with 8-byte pointers is at offset 96 and is held as 97, so (97 - 1) / 8 gives 12;
    // with 4-byte pointers it is (49 - 1) / 4.
    return (raw.slot_offset_plus_one - 1) / sizeof(void*);
  };
  EXPECT_EQ(slot(&cSerializable::GetTypeId), 0u);
  EXPECT_EQ(slot(&cSerializable::Reset), 7u);
  EXPECT_EQ(slot(&cSerializable::Spare12), 11u);
  EXPECT_EQ(slot(&cTaskSettingsPerUser::GetPerUserTypeId), 12u);

  cTaskSettingsPerUser plain;
  cAntispamSettings antispam;
  // Calling through the base type shows that the derived answer is a real override in the shared
  // slot and not a new function that merely hides the base one.
  const cTaskSettingsPerUser& as_base = antispam;
  EXPECT_EQ(plain.GetPerUserTypeId(), cSerializable::kTypeId);
  EXPECT_EQ(as_base.GetPerUserTypeId(), cAsBwList::kTypeId);
}

TEST_F(RecordTypes, ResetGivesTheRegisteredDefaultsBackAndKeepsTheTag) {
  cAntispamSettings settings;
  settings.Tag = 7;
  // The changes touch a word, an inherited field, a string and the owned list, so each kind of
  // storage has to be restored.
  settings.SpamLevelLow = 5;
  settings.Revision = 9;
  SetText(settings.SpamSubjectPrefix, u"changed");
  AddEntry(settings, u"alice");
  settings.Reset();
  EXPECT_EQ(settings.Tag, 7u);
  EXPECT_EQ(settings.SpamLevelLow, 60u);
  EXPECT_EQ(settings.Revision, 2u);
  EXPECT_EQ(Text(settings.SpamSubjectPrefix), u"[!! SPAM]");
  EXPECT_EQ(settings.UserSettings.Count(), 0u);  // the entry went back to the host heap
}

TEST_F(RecordTypes, ResetOfATypeTheHostDoesNotKnowLeavesTheRecordAlone) {
  cTaskSettings settings;
  const tRecordType* type = nullptr;
  // The premise of the test: a negative result means that the host has no entry for this id, so
  // Reset has no registered defaults to take.
  ASSERT_LT(root()->sys->FindRecordType(root(), cTaskSettings::kTypeId, &type), 0);
  settings.Tag = 3;
  settings.Revision = 9;
  settings.PolicyWords[2] = 4;
  settings.Reset();
  EXPECT_EQ(settings.Tag, 3u);
  EXPECT_EQ(settings.Revision, 9u);
  EXPECT_EQ(settings.PolicyWords[2], 4u);
}

}  // namespace
