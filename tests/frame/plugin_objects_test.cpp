/*
 * Creates the plugin's two kinds of object through the host and compares what the host's property
 * calls return with the fields of the implementation behind the handle. The load in SetUp has to
 * come first, because the host can create only classes that are registered.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/frame/entry.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/task/task.h"
#include "tests/support/plugin_fixture.h"

namespace {

class PluginObjects : public frame_test::FrameTest {
 protected:
  void SetUp() override { ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1); }
};

TEST_F(PluginObjects, TaskPropertiesAreTheTablesView) {
  hOBJECT task = nullptr;
  ASSERT_EQ(sys->CreateObject(root, &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
  // Construction in place keeps the host's header words.
  EXPECT_EQ(task->sys, sys);
  ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, root), 0);  // the creator sets the owner
  ASSERT_EQ(sys->CreateObjectDone(task), 0);

  // The implementation is reached through the same handle, which lets the test set fields that the
  // host may only read.
  auto* impl = as::cObjectImpl::FromHandle<ot::antispam::CTask>(task);
  EXPECT_EQ(impl->owner_, root);
  EXPECT_EQ(sys->GetObject(task, ts::pgTASK_OWNER), root);
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_STATE), 0u);
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_RESERVED), 0u);
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_CONST_1), 1u);
  EXPECT_EQ(sys->SetNumber(task, ts::pgTASK_STATE, 5), ts::errAccessDenied);

  // The host refuses to write the state, but reads the field afresh, so a direct change shows at
  // once.
  impl->state_ = 0x00300031;
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_STATE), 0x00300031u);

  char text[4] = {};
  tDWORD size = 0;
  ASSERT_EQ(sys->GetString(task, &size, ts::pgTASK_CONST_STR, text, sizeof text, ts::cpAnsi), 0);
  EXPECT_STREQ(text, "1");
  // The size counts the terminating zero: one character plus one.
  EXPECT_EQ(size, 2u);

  EXPECT_EQ(host.CallMethod(task, 2), ts::errNotImplemented);  // the third method
  ASSERT_EQ(sys->CloseObject(task), 0);
}

TEST_F(PluginObjects, FilterHostWordIsWrittenByTheHostOnly) {
  hOBJECT filter = nullptr;
  ASSERT_EQ(sys->CreateObjectQuick(root, &filter, ts::IID_ANTISPAMFILTER, 0, 0), 0);
  auto* impl = as::cObjectImpl::FromHandle<CAntispamFilter>(filter);
  EXPECT_EQ(impl->host_property_word_, 0u);
  // An object-typed word: the host writes a handle's 32 bits into it.
  ASSERT_EQ(sys->SetObject(filter, ts::pgFILTER_HOST_WORD, reinterpret_cast<hOBJECT>(0xABCD)), 0);
  EXPECT_EQ(impl->host_property_word_, 0xABCDu);
  // The state staying zero shows that the host's write did not spill into it.
  EXPECT_EQ(impl->state_, 0u);
  // Index 10 is within the table's count but holds null, and the host answers such a call with an
  // error code instead of jumping to it.
  EXPECT_EQ(host.CallMethod(filter, 10), static_cast<tERROR>(0x80000057u));  // empty entry
  ASSERT_EQ(sys->CloseObject(filter), 0);
}

}  // namespace
