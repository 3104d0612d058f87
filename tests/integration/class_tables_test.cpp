// The property tables of both classes as the host reads them: id, value or offset, size and
// flags of every entry, in table order.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/frame/entry.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/task/task.h"
#include "tests/support/plugin_fixture.h"

namespace integration_test {
namespace {

class ClassTables : public frame_test::FrameTest {
 protected:
  void SetUp() override { ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1); }
};

constexpr bool kTarget32 = sizeof(void*) == 4;

struct Entry {
  tPROPID id;
  uintptr_t value;  // on the 32-bit target: the offset in the instance data, or the constant
  tDWORD size;      // on the 32-bit target
  tDWORD flags;
};

TEST_F(ClassTables, EveryEntryOfBothClasses) {
  const struct {
    const char* name;
    tIID iid;
    std::vector<Entry> entries;
  } classes[] = {
      {"Task",
       ts::IID_TASK,
       {{0x21A00082, 1, 4, 4},
        {0x20900083, 0, 2, 12},  // a pointer to the text "1"
        {0x23201002, 8, 4, 3},
        {0x20401003, 4, 4, 1},
        {0x20401004, 12, 4, 1}}},
      {"AntispamFilter", ts::IID_ANTISPAMFILTER, {{0x33202000, 128, 4, 0x23}}},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.name);
    const auto cls = host.FindClass(c.iid, ts::PID_ANTISPAM);
    ASSERT_TRUE(cls.has_value());
    ASSERT_EQ(cls->props.size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(i);
      const tPropertyEntry& got = cls->props[i];
      const Entry& want = c.entries[i];
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(got.flags, want.flags);
      EXPECT_EQ(got.getter, nullptr);
      EXPECT_EQ(got.setter, nullptr);
      if (want.flags == 12) {
        ASSERT_NE(got.value, 0u);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(got.value), "1", 2), 0);
      } else if (kTarget32 || want.flags == 4) {
        EXPECT_EQ(got.value, want.value);
        EXPECT_EQ(got.size, want.size);
      }
    }
  }
}

// The host finds the members at the offsets of the tables, on any build.
TEST_F(ClassTables, TheHostReadsAndWritesTheMembersAtTheirOffsets) {
  hOBJECT task = nullptr;
  ASSERT_EQ(sys->CreateObject(root, &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
  ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, root), 0);
  auto& impl = *as::cObjectImpl::FromHandle<ot::antispam::CTask>(task);
  EXPECT_EQ(impl.owner_, root);
  impl.set_state(0x00100062);
  impl.reserved_word_ = 0x5A5A5A5A;
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_STATE), 0x00100062u);
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_RESERVED), 0x5A5A5A5Au);
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_CONST_1), 1u);
  impl.reserved_word_ = 0;
  impl.set_state(0);
  sys->CloseObject(task);

  hOBJECT filter = nullptr;
  ASSERT_EQ(sys->CreateObjectQuick(root, &filter, ts::IID_ANTISPAMFILTER, ts::PID_ANTISPAM, 0), 0);
  // The word is an object-typed property: the host writes it with SetObject.
  ASSERT_EQ(sys->SetObject(filter, ts::pgFILTER_HOST_WORD, reinterpret_cast<hOBJECT>(0x1234)), 0);
  EXPECT_EQ(as::cObjectImpl::FromHandle<CAntispamFilter>(filter)->host_property_word_, 0x1234u);
  sys->CloseObject(filter);
}

}  // namespace
}  // namespace integration_test
