// The address and phrase rules travel inline in host vectors that the host walks by its own
// layout of the record: on the 32-bit target each field sits at a fixed byte offset.
#include <gtest/gtest.h>

#include <cstddef>

#include "plugin/records/bw_list_rule.h"

namespace {

TEST(RuleLayout, FieldsAtTheHostsOffsetsOnTheTarget) {
  if constexpr (sizeof(void*) != 4) {
    GTEST_SKIP() << "the host's layout is that of the 32-bit target";
  } else {
    EXPECT_EQ(sizeof(cAsBwListRule), 32u);
    const struct {
      const char* field;
      size_t offset, expected;
    } fields[] = {
        {"Tag", offsetof(cAsBwListRule, Tag), 4},
        {"Enabled", offsetof(cAsBwListRule, Enabled), 8},
        {"Pattern", offsetof(cAsBwListRule, Pattern), 12},
        {"Weight", offsetof(cAsBwListRule, Weight), 24},
        {"Type", offsetof(cAsBwListRule, Type), 28},
    };
    for (const auto& f : fields) EXPECT_EQ(f.offset, f.expected) << f.field;
  }
}

}  // namespace
