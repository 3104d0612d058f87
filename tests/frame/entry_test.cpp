/*
 * Drives the plugin's entry point with several reasons and injected host faults, then reads back
 * what the host registered and traced. Reason 100 is the load: it stores the root, registers the
 * filter class and its custom properties, then the task class and its own, and stops at the first
 * failure without undoing earlier steps. The return value says only 1 or 0, while the error code
 * goes into the optional slot.
 */
#include <gtest/gtest.h>

#include "plugin/frame/class_registration.h"
#include "plugin/frame/entry.h"
#include "plugin/frame/root.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/task/task.h"
#include "plugin/task/task_properties.h"
#include "tests/support/plugin_fixture.h"

namespace {

using frame_test::FrameTest;
namespace task_props = ot::antispam::task_props;

class Entry : public FrameTest {};

// Reasons 0 to 3 are the values Windows passes to a DLL's entry point. They answer 1 and do
// nothing else, which the untouched 0x1234 in the slot and the null root show.
TEST_F(Entry, OperatingSystemNotificationsNeedNothing) {
  for (tDWORD reason : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(reason);
    tERROR slot = 0x1234;
    EXPECT_EQ(as::PluginEntry(root, reason, &slot), 1);
    EXPECT_EQ(slot, 0x1234);
    EXPECT_EQ(as::Root(), nullptr);
  }
  EXPECT_EQ(host.RegisterClassCount(), 0u);
}

TEST_F(Entry, LoadRegistersBothClassesAndTheirCustomProperties) {
  tERROR slot = -1;
  ASSERT_EQ(as::PluginEntry(root, 100, &slot), 1);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(as::Root(), root);

  struct Expected {
    tIID iid;
    size_t methods, props, data_size;
  };
  // The expected data size leaves out tObjectHeader, so adding a field to either class changes
  // both sides together. The method and property counts are fixed here and must follow the tables.
  const Expected classes[] = {
      {ts::IID_ANTISPAMFILTER, 11, 1, sizeof(CAntispamFilter) - sizeof(tObjectHeader)},
      {ts::IID_TASK, 5, 5, sizeof(ot::antispam::CTask) - sizeof(tObjectHeader)},
  };
  for (const Expected& e : classes) {
    SCOPED_TRACE(e.iid);
    const auto cls = host.FindClass(e.iid);
    ASSERT_TRUE(cls.has_value());
    EXPECT_EQ(cls->pid, ts::PID_ANTISPAM);
    EXPECT_EQ(cls->subtype, 0u);
    EXPECT_EQ(cls->version, 1u);
    EXPECT_EQ(cls->origin, 88u);
    EXPECT_EQ(cls->flags, 0u);
    EXPECT_EQ(cls->methods.size(), e.methods);
    EXPECT_EQ(cls->props.size(), e.props);
    EXPECT_EQ(cls->data_size, e.data_size);
    EXPECT_NE(cls->callbacks[ts::kCbConstruct], nullptr);
    EXPECT_NE(cls->callbacks[ts::kCbInitDone], nullptr);
    EXPECT_NE(cls->callbacks[ts::kCbClosing], nullptr);
    EXPECT_EQ(cls->callbacks[1], nullptr);
  }
  EXPECT_EQ(host.FindClass(ts::IID_ANTISPAMFILTER)->callbacks[ts::kCbMessage], nullptr);
  EXPECT_NE(host.FindClass(ts::IID_TASK)->callbacks[ts::kCbMessage], nullptr);
  // The filter's table counts 11 methods although its last entry, index 10, is null, so the count
  // can't be taken as the number of callable methods.
  EXPECT_EQ(host.FindClass(ts::IID_ANTISPAMFILTER)->methods[10], nullptr);

  // Each class keeps its own ids; the host gives one id per name, in registration order.
  EXPECT_EQ(filter_props::MESSAGE_IS_INCOMING, *host.CustomPropertyId("MESSAGE_IS_INCOMING"));
  EXPECT_EQ(filter_props::MAILER_PID, *host.CustomPropertyId("MAILER_PID"));
  EXPECT_EQ(filter_props::MESSAGE_CHECK_ONLY, *host.CustomPropertyId("MESSAGE_CHECK_ONLY"));
  // Both classes register this name and get the same id. Only names new to the task receive later
  // ids, which is why the order checks below use PROTOCOL_TYPE and MESSAGE_UNCOMPLETE.
  EXPECT_EQ(task_props::MESSAGE_IS_INCOMING, filter_props::MESSAGE_IS_INCOMING);
  EXPECT_EQ(task_props::PROTOCOL_TYPE, *host.CustomPropertyId("PROTOCOL_TYPE"));
  EXPECT_EQ(task_props::MESSAGE_UNCOMPLETE, *host.CustomPropertyId("MESSAGE_UNCOMPLETE"));
  EXPECT_EQ(ts::PropType(task_props::MESSAGE_IS_INCOMING), 6u);
  EXPECT_EQ(ts::PropType(task_props::MESSAGE_UNCOMPLETE), 4u);
  EXPECT_LT(filter_props::MAILER_PID, filter_props::MESSAGE_CHECK_ONLY);
  EXPECT_LT(filter_props::MESSAGE_CHECK_ONLY, task_props::PROTOCOL_TYPE);
  EXPECT_LT(task_props::PROTOCOL_TYPE, task_props::MESSAGE_UNCOMPLETE);
  EXPECT_TRUE(Traces().empty());
}

TEST_F(Entry, LoadWithoutARootFailsWithACode) {
  tERROR slot = 0;
  EXPECT_EQ(as::PluginEntry(nullptr, 100, &slot), 0);
  EXPECT_EQ(slot, ts::errParameterInvalid);  // not "no error" for a load that failed
  // The slot is optional even on failure; the return value alone then reports it.
  EXPECT_EQ(as::PluginEntry(nullptr, 100, nullptr), 0);
  EXPECT_EQ(host.RegisterClassCount(), 0u);
}

TEST_F(Entry, RefusedFirstClassStopsTheLoad) {
  host.faults().refuse_class[ts::IID_ANTISPAMFILTER] = ts::errAccessDenied;
  tERROR slot = 0;
  EXPECT_EQ(as::PluginEntry(root, 100, &slot), 0);
  EXPECT_EQ(slot, ts::errAccessDenied);
  // The root is stored before the first registration, so it stays set after a failed load.
  EXPECT_EQ(as::Root(), root);
  EXPECT_FALSE(host.FindClass(ts::IID_TASK).has_value());
  // Custom properties are registered only once their class is accepted, so the filter's ids are
  // still zero.
  EXPECT_EQ(filter_props::MAILER_PID, 0u);

  const auto lines = Traces();
  ASSERT_EQ(lines.size(), 2u);
  // A refused class gives two lines: the registration result with its code at level 200, then the
  // failure at level 300. Only the start of the first is compared, up to the code.
  EXPECT_EQ(lines[0].level, 200u);
  EXPECT_EQ(lines[0].text.rfind("as\tAntispamFilter(IID_ANTISPAMFILTER) registered [0x80000045", 0),
            0u)
      << lines[0].text;
  EXPECT_EQ(lines[1].level, 300u);
  EXPECT_EQ(lines[1].text, "as\tcannot register \"AntispamFilter\" interface");
}

TEST_F(Entry, RefusedTaskClassKeepsTheFilterRegistered) {
  host.faults().refuse_class[ts::IID_TASK] = ts::errNotSupported;
  tERROR slot = 0;
  EXPECT_EQ(as::PluginEntry(root, 100, &slot), 0);
  EXPECT_EQ(slot, ts::errNotSupported);
  EXPECT_TRUE(host.FindClass(ts::IID_ANTISPAMFILTER).has_value());
  const auto lines = Traces();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 200u);
  // The marked format reaches the sink without its marker.
  EXPECT_EQ(lines[0].text.rfind("as\tTask(IID_TASK) registered [0x80000042", 0), 0u)
      << lines[0].text;
  EXPECT_EQ(lines[1].text, "as\tcannot register \"Task\" interface");
}

TEST_F(Entry, FailedThirdTaskPropertyLeavesTheRestUnset) {
  // The fault counts registrations, not distinct names: the task's first two repeat names the
  // filter already registered and still count. The sixth call is therefore the task's third,
  // PROTOCOL_TYPE, and the ids after it stay zero.
  host.faults().fail_custom_prop = 3 + 3;  // the filter registers three first
  host.faults().custom_prop_error = ts::errNoMemory;
  tERROR slot = 0;
  EXPECT_EQ(as::PluginEntry(root, 100, &slot), 0);
  EXPECT_EQ(slot, ts::errNoMemory);
  EXPECT_TRUE(host.FindClass(ts::IID_TASK).has_value());  // nothing is unregistered
  EXPECT_NE(task_props::MAILER_PID, 0u);
  EXPECT_EQ(task_props::PROTOCOL_TYPE, 0u);
  EXPECT_EQ(task_props::MESSAGE_CHECK_ONLY, 0u);
  EXPECT_EQ(task_props::MESSAGE_UNCOMPLETE, 0u);
  const auto lines = Traces();
  // The class itself was accepted, so there is no line with a registration code, just the failure.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 300u);
  EXPECT_EQ(lines[0].text, "as\tcannot register \"Task\" interface");
}

TEST_F(Entry, SecondLoadRefillsEveryTableButTheMethodTables) {
  ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
  // Any function address that differs from the real entries will do as a marker; it is compared
  // and never called.
  const tFuncPtr marker = reinterpret_cast<tFuncPtr>(&frame_test::ResetPluginGlobals);
  // The returned tables point at the plugin's own storage, so these writes alter what the next
  // load sees.
  for (as::ClassTables t : {as::TaskClassTables(), as::AntispamFilterClassTables()}) {
    const tFuncPtr method = t.methods[0];
    const tFuncPtr callback = t.callbacks[ts::kCbConstruct];
    const tPROPID prop = t.props[0].id;
    t.methods[0] = marker;
    t.callbacks[ts::kCbConstruct] = marker;
    t.props[0].id = 0;
    ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
    EXPECT_EQ(t.methods[0], marker);
    EXPECT_EQ(t.callbacks[ts::kCbConstruct], callback);
    EXPECT_EQ(t.props[0].id, prop);
    // A load does not restore this entry, so the test must; otherwise the marker would remain in
    // the table for later tests in the same process.
    t.methods[0] = method;
  }
}

}  // namespace
