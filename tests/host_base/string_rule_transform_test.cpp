/*
 * Checks that host::StrRuleTransform strips spaces, tabs and line ends from both ends of a host
 * string and changes nothing between them. Each row also requires the same buffer and an unchanged
 * allocation count, so trimming has to move the text within its memory.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/base/string_functions.h"
#include "host_string_support.h"
#include "sdk/tessel/result_codes.h"

namespace {

using StringRuleTransform = HeapBalancedTest;

TEST_F(StringRuleTransform, TrimsOuterBlanksInPlace) {
  struct Case {
    const char* what;
    const char16_t* rule;
    std::u16string expected;
  };
  const Case cases[] = {
      {"both ends", u" \t*@spam.example \r\n", u"*@spam.example"},
      {"leading only", u"\r\nx", u"x"},
      {"trailing only", u"x\t", u"x"},
      {"inner blanks stay", u"a b\tc", u"a b\tc"},
      {"case stays", u"Mixed*Case", u"Mixed*Case"},
      {"only blanks", u" \t\r\n", u""},
      {"no-break space is not a blank", u"\u00A0x", u"\u00A0x"},
      {"empty without a buffer", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedHostString s(c.rule);
    // Null for the empty row, which must still have no buffer afterwards.
    const tWCHAR* const buffer = s->data;
    const uint64_t allocations = host::Heap::Instance().AllocationCount();
    EXPECT_EQ(host::StrRuleTransform(s.get()), ts::kOk);
    EXPECT_EQ(s.Text(), c.expected);
    EXPECT_TRUE(WellFormed(*s));
    EXPECT_EQ(s->data, buffer);
    EXPECT_EQ(host::Heap::Instance().AllocationCount(), allocations);
  }
}

}  // namespace
