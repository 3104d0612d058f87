/*
 * Checks that tracing answers errUnexpected and writes nothing while no root is set or the host
 * lacks a trace function, and that formats carrying a marker print the same as plain ones.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "tests/support/plugin_fixture.h"

namespace {

class TraceCall : public frame_test::FrameTest {};

TEST_F(TraceCall, WithoutRootAnswersUnexpectedAndWritesNothing) {
  EXPECT_EQ(as::Trace(root, 300, "as\tearly"), ts::errUnexpected);
  EXPECT_TRUE(Traces().empty());
}

TEST_F(TraceCall, MissingTraceFunctionIsLookedUpAgainEveryTime) {
  as::SetRoot(root);
  host.faults().no_trace_function = true;
  EXPECT_EQ(as::Trace(root, 300, "as\tlost"), ts::errUnexpected);
  EXPECT_EQ(as::Trace(root, 300, "as\tlost"), ts::errUnexpected);
  EXPECT_TRUE(Traces().empty());
  // The two failures must not be remembered: once the function is back, the next call has to find
  // it and write exactly one record.
  host.faults().no_trace_function = false;
  EXPECT_EQ(as::Trace(root, 400, "as\tfound %u", 7u), 0);
  ASSERT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Traces()[0].text, "as\tfound 7");
}

TEST_F(TraceCall, MarkedFormatsPointAtTheMarker) {
  as::SetRoot(root);
  const char* format = AS_MARKED("as\t%s=%d");
  EXPECT_EQ(std::memcmp(format, as::kFormatMarker, sizeof as::kFormatMarker), 0);
  // The marker sits in front of the readable format, and Trace gets the pointer to the marker, yet
  // none of it shows in the output.
  EXPECT_STREQ(format + sizeof as::kFormatMarker, "as\t%s=%d");
  EXPECT_EQ(as::Trace(root, 500, format, "rate", -3), 0);
  ASSERT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Traces()[0].text, "as\trate=-3");
  EXPECT_EQ(Traces()[0].level, 500u);
  EXPECT_EQ(Traces()[0].object, root);
}

}  // namespace
