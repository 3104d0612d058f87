/*
 * Tests host::StrReplace, the one operation behind assigning, inserting, appending and erasing.
 * The table checks the resulting text and the string's internal consistency after success and
 * after refusal alike. The remaining tests look at memory: when the buffer is kept, how often it
 * grows, what survives a failed allocation, and what happens to a buffer that the host heap does
 * not own. The fixture also checks each test for leaked heap blocks.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/base/string_functions.h"
#include "host_string_support.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace {

using StringReplace = HeapBalancedTest;

// Serves as a count meaning up to the end, and as a position meaning the current length, which
// makes it an append.
constexpr tDWORD kEnd = ts::kStrWhole;

TEST_F(StringReplace, ReplacesInsertsAppendsAndAssigns) {
  struct Case {
    const char* what;
    const char16_t* initial;
    tDWORD capacity;
    tDWORD pos;
    tDWORD count;
    const void* text;
    // A byte limit, with 0 meaning up to the terminator. A limit of 4 admits two wide units, and a
    // zero inside the limit still ends the text, so "x\0y" with 6 bytes gives "x".
    tDWORD bytes;
    tCODEPAGE cp;
    tERROR rc;
    std::u16string expected;
  };
  const Case cases[] = {
      {"assign narrow into empty", u"", 0, 0, kEnd, "abc", 0, ts::cpAnsi, ts::kOk, u"abc"},
      {"assign wide", u"hello", 0, 0, kEnd, u"bye", 0, ts::cpUnicode, ts::kOk, u"bye"},
      {"assign cyrillic utf-8", u"x", 0, 0, kEnd, "\xD0\x96\xD1\x83\xD0\xBA", 0, ts::cpOem, ts::kOk,
       u"\u0416\u0443\u043A"},
      {"append at the length", u"hello", 0, 5, 0, " world", 0, ts::cpAnsi, ts::kOk, u"hello world"},
      {"append at 0xFFFF", u"hello", 0, kEnd, 0, u"!", 0, ts::cpUnicode, ts::kOk, u"hello!"},
      {"insert at the front", u"hello", 0, 0, 0, ">", 0, ts::cpAnsi, ts::kOk, u">hello"},
      {"replace inside", u"hello", 0, 2, 2, u"LL", 0, ts::cpUnicode, ts::kOk, u"heLLo"},
      {"count past the end stops there", u"hello", 0, 1, 100, "a", 0, ts::cpAnsi, ts::kOk, u"ha"},
      {"null text erases", u"hello", 0, 1, 3, nullptr, 0, ts::cpAnsi, ts::kOk, u"ho"},
      {"empty text clears", u"abc", 0, 0, kEnd, "", 0, ts::cpAnsi, ts::kOk, u""},
      {"empty into empty", u"", 0, 0, kEnd, "", 0, ts::cpAnsi, ts::kOk, u""},
      {"fits the spare capacity", u"ab", 10, 2, 0, "cdef", 0, ts::cpAnsi, ts::kOk, u"abcdef"},
      {"invalid utf-8 replaced", u"a", 0, 1, 0, "\xFF", 0, ts::cpAnsi, ts::kOk, u"a\uFFFD"},
      {"narrow bytes bound the text", u"", 0, 0, 0, "abcdef", 3, ts::cpAnsi, ts::kOk, u"abc"},
      {"wide bytes bound the text", u"", 0, 0, 0, u"abcdef", 4, ts::cpUnicode, ts::kOk, u"ab"},
      {"a zero ends the text first", u"", 0, 0, 0, u"x\0y", 6, ts::cpUnicode, ts::kOk, u"x"},
      {"position beyond the length", u"hello", 0, 6, 0, "x", 0, ts::cpAnsi, ts::errOutOfRange,
       u"hello"},
      {"odd wide byte count", u"hello", 0, 0, 0, u"ab", 3, ts::cpUnicode, ts::errParameterInvalid,
       u"hello"},
      {"unknown code page", u"hello", 0, 0, 0, "x", 0, 866, ts::errNotSupported, u"hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedHostString s(c.initial, c.capacity);
    EXPECT_EQ(host::StrReplace(s.get(), c.pos, c.count, c.text, c.bytes, c.cp), c.rc);
    EXPECT_EQ(s.Text(), c.expected);
    // Checked on refused rows too, since an error must not leave a half-edited string.
    EXPECT_TRUE(WellFormed(*s));
  }
}

TEST_F(StringReplace, WritesInPlaceWhenTheTextFitsAndGrowsGeometricallyOtherwise) {
  // Three units plus the five appended next fill the capacity of 8 exactly, the largest text that
  // must not reallocate.
  OwnedHostString s(u"abc", 8);
  const tWCHAR* const buffer = s->data;
  const uint64_t allocations = host::Heap::Instance().AllocationCount();
  ASSERT_EQ(host::StrReplace(s.get(), 3, 0, "defgh", 0, ts::cpAnsi), ts::kOk);
  EXPECT_EQ(s->data, buffer);
  EXPECT_EQ(host::Heap::Instance().AllocationCount(), allocations);

  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(host::StrReplace(s.get(), kEnd, 0, u"x", 0, ts::cpUnicode), ts::kOk);
  }
  EXPECT_EQ(s.Text(), u"abcdefgh" + std::u16string(200, u'x'));
  EXPECT_TRUE(WellFormed(*s));
  // Growing by just what is needed would allocate on each of the 200 appends; staying below 20
  // requires spare room that increases with the size.
  EXPECT_LT(host::Heap::Instance().AllocationCount() - allocations, 20u);
}

TEST_F(StringReplace, OutOfHostMemoryLeavesTheStringAsItWas) {
  struct Case {
    const char* what;
    const char16_t* initial;
  };
  const Case cases[] = {{"no buffer yet", u""}, {"full buffer", u"abc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedHostString s(c.initial);
    // Copies the pointer and the two counts but not the characters, so the text is compared
    // separately below.
    const tHostString before = *s;
    // Armed after the string is built, otherwise the constructor's own allocation would use up the
    // fault. Both strings have no spare capacity, so the append has to allocate.
    host::Heap::Instance().FailNthAllocation(1);
    EXPECT_EQ(host::StrReplace(s.get(), kEnd, 0, "defgh", 0, ts::cpAnsi), ts::errNoMemory);
    EXPECT_EQ(s->data, before.data);
    EXPECT_EQ(s->length, before.length);
    EXPECT_EQ(s->capacity, before.capacity);
    EXPECT_EQ(s.Text(), c.initial);
    // The failure was the injected one only: the same call succeeds next.
    EXPECT_EQ(host::StrReplace(s.get(), kEnd, 0, "defgh", 0, ts::cpAnsi), ts::kOk);
    EXPECT_EQ(s.Text(), std::u16string(c.initial) + u"defgh");
  }
}

TEST_F(StringReplace, NeverReallocatesABufferThatIsNotHostMemory) {
  // Room for three units and a terminator. A plain struct is used because OwnedHostString would
  // hand this stack array to the heap when destroyed.
  tWCHAR local[4] = {u'a', u'b', 0, 0};
  tHostString s{local, 2, 3};
  EXPECT_EQ(host::StrReplace(&s, 2, 0, u"c", 0, ts::cpUnicode), ts::kOk);
  EXPECT_EQ(std::u16string(s.data, s.length), u"abc");
  // A fourth unit exceeds the capacity of 3 and would need a new buffer, so the call is refused
  // and the old text stays.
  EXPECT_EQ(host::StrReplace(&s, 3, 0, u"d", 0, ts::cpUnicode), ts::errParameterInvalid);
  EXPECT_EQ(s.data, local);
  EXPECT_EQ(std::u16string(s.data, s.length), u"abc");
}

}  // namespace
