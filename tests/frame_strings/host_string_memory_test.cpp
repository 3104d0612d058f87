// Host string operations that only move memory: reserve, clear, erase, copy, append, substring.
#include <functional>

#include "frame_strings_fixture.h"
#include "sdk/tessel/result_codes.h"

namespace {

using HostStringMemory = FrameStringsTest;

// A string that had a capacity grows to n + n / 2, and one without gets exactly n. The rows also
// pin the lower edge: a request at or below the capacity, zero included, must leave buffer and
// heap untouched.
TEST_F(HostStringMemory, ReserveGrowsByHalfAgainOnlyWhenThereWasACapacity) {
  struct Case {
    const char16_t* text;
    tDWORD capacity;
    tDWORD n;
    tDWORD expected_capacity;
  };
  const Case cases[] = {
      {u"", 0, 10, 10},          // no capacity yet: exactly what is asked
      {u"abcdefgh", 8, 10, 15},  // 10 + 10 / 2
      {u"ab", 2, 3, 4},          // integer division: 3 + 1
      {u"abc", 8, 8, 8},         // enough already: nothing happens
      {u"abc", 8, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", reserve " << c.n);
    as::HostString str = MakeString(c.text, c.capacity);
    // Taken after MakeString, so the pointer and the byte count below show only what StrReserve
    // itself does.
    const tWCHAR* before = str.raw().data;
    const size_t bytes_before = Heap().LiveBytes();

    EXPECT_EQ(as::StrReserve(str, c.n), 0);
    EXPECT_EQ(str.capacity(), c.expected_capacity);
    EXPECT_EQ(Text(str), c.text);
    ExpectTerminated(str);
    if (c.expected_capacity == c.capacity) {
      EXPECT_EQ(str.raw().data, before);
      EXPECT_EQ(Heap().LiveBytes(), bytes_before);
    } else {
      // capacity + 1 characters of two bytes, replacing the old buffer
      const size_t old_bytes = c.capacity ? (c.capacity + 1) * 2 : 0;
      // For "abcdefgh" this is (15 + 1) * 2 - (8 + 1) * 2 = 14 bytes more. A buffer that was not
      // given back would show up as 18 bytes too many.
      EXPECT_EQ(Heap().LiveBytes() - bytes_before, (c.expected_capacity + 1) * 2 - old_bytes);
    }
  }
}

// Three states matter here: text to clear, a buffer with length zero, and no buffer at all. In the
// first the capacity stays, so the buffer can be used again.
TEST_F(HostStringMemory, ClearWritesTheZeroOnlyIntoAStringThatHadText) {
  as::HostString text = MakeString(u"abc", 5);
  as::StrClear(text);
  EXPECT_EQ(text.length(), 0u);
  EXPECT_EQ(text.capacity(), 5u);
  EXPECT_EQ(text.raw().data[0], 0);

  // An empty string keeps whatever its buffer holds: clearing must not write into it.
  as::HostString empty = MakeString(u"abc", 5);
  // Setting the length by hand leaves 'a' in the buffer, which makes any write by StrClear
  // visible.
  empty.raw().length = 0;
  as::StrClear(empty);
  EXPECT_EQ(empty.raw().data[0], u'a');

  // A default string has a null data pointer, so clearing must not write through it.
  as::HostString none;
  as::StrClear(none);
  EXPECT_EQ(none.raw().data, nullptr);
}

// kStrWhole takes all there is, even from an empty string, while a plain count above the length is
// refused and changes nothing. Erasing exactly the length is still in range.
TEST_F(HostStringMemory, EraseTakesCharactersFromTheFront) {
  struct Case {
    const char16_t* text;
    tDWORD n;
    tERROR expected_result;
    const char16_t* expected_text;
  };
  const Case cases[] = {
      {u"abc", ts::kStrWhole, 0, u""},
      {u"abcde", 2, 0, u"cde"},
      {u"abc", 3, 0, u""},
      {u"abc", 0, 0, u"abc"},
      {u"abc", 4, ts::errOutOfRange, u"abc"},
      {u"", ts::kStrWhole, 0, u""},
      {u"", 1, ts::errOutOfRange, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "erase " << c.n);
    // Capacity 5 holds the longest text of the table and gives the empty rows a buffer too, so the
    // terminator can be read in each row.
    as::HostString str = MakeString(c.text, 5);
    EXPECT_EQ(as::StrErase(str, c.n), c.expected_result);
    EXPECT_EQ(Text(str), c.expected_text);
    EXPECT_EQ(str.capacity(), 5u);
    EXPECT_EQ(str.raw().data[str.length()], 0);  // the zero also after erasing everything
  }
}

// Copying reserves only the source's length, so the growth rule of StrReserve decides the
// capacity: 7 for a target that had one, 5 for a fresh string.
TEST_F(HostStringMemory, CopyTakesTheSourceOrClearsForAnEmptyOne) {
  const as::HostString source = MakeString(u"hello");
  as::HostString target = MakeString(u"xy");
  EXPECT_EQ(as::StrCopy(target, source), 0);
  EXPECT_EQ(Text(target), u"hello");
  EXPECT_EQ(target.capacity(), 7u);  // 5 + 5 / 2: the target had a capacity
  ExpectTerminated(target);

  as::HostString fresh;
  EXPECT_EQ(as::StrCopy(fresh, source), 0);
  EXPECT_EQ(Text(fresh), u"hello");
  EXPECT_EQ(fresh.capacity(), 5u);
  ExpectTerminated(fresh);

  // An empty source empties the target but does not release its buffer: the capacity stays 7.
  const as::HostString empty;
  EXPECT_EQ(as::StrCopy(target, empty), 0);
  EXPECT_EQ(target.length(), 0u);
  EXPECT_EQ(target.raw().data[0], 0);
  EXPECT_EQ(target.capacity(), 7u);

  // Source and target share one buffer here, so emptying the target before reading the source
  // would lose the text.
  EXPECT_EQ(as::StrCopy(fresh, fresh), 0);  // onto itself
  EXPECT_EQ(Text(fresh), u"hello");
}

TEST_F(HostStringMemory, AppendPutsTheSourceBehindTheText) {
  as::HostString target = MakeString(u"abc");
  const as::HostString source = MakeString(u"de");
  EXPECT_EQ(as::StrAppend(target, source), 0);
  EXPECT_EQ(Text(target), u"abcde");
  EXPECT_EQ(target.capacity(), 9u);  // reserves 3 + 2 + 1, grown by half again
  ExpectTerminated(target);

  // Needs 2 + 2 + 1 = 5 characters where 2 fit, so the buffer is replaced in the middle of the
  // call. A source pointer or length read at the wrong moment would give freed memory or the wrong
  // count.
  as::HostString twice = MakeString(u"ab");
  EXPECT_EQ(as::StrAppend(twice, twice), 0);  // the reserve moves the source as well
  EXPECT_EQ(Text(twice), u"abab");
  ExpectTerminated(twice);

  as::HostString none;
  EXPECT_EQ(as::StrAppend(none, as::HostString()), 0);
  EXPECT_EQ(none.raw().data, nullptr);  // nothing to append allocates nothing
  EXPECT_EQ(as::StrAppend(none, source), 0);
  EXPECT_EQ(Text(none), u"de");
}

// The start may equal the length, which gives an empty text, but not exceed it, not even with
// count 0. From position 2 of "abc" one character is left, so count 2 is refused rather than
// shortened. A refusal leaves "zz" in the target.
TEST_F(HostStringMemory, SubstringChecksTheRangeAgainstTheSource) {
  struct Case {
    const char16_t* source;
    tDWORD pos;
    tDWORD count;
    tERROR expected_result;
    const char16_t* expected_target;  // the target starts as "zz"
  };
  const Case cases[] = {
      {u"abcdef", 1, 3, 0, u"bcd"},
      {u"abcdef", 2, ts::kStrWhole, 0, u"cdef"},
      {u"abc", 0, 3, 0, u"abc"},
      {u"abc", 3, ts::kStrWhole, 0, u""},
      {u"abc", 1, 0, 0, u""},
      {u"", 0, ts::kStrWhole, 0, u""},
      {u"abc", 4, ts::kStrWhole, ts::errOutOfRange, u"zz"},
      {u"abc", 2, 2, ts::errOutOfRange, u"zz"},
      {u"", 1, 0, ts::errOutOfRange, u"zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.pos << ", count " << c.count);
    const as::HostString source = MakeString(c.source);
    as::HostString target = MakeString(u"zz");
    EXPECT_EQ(as::StrSubstring(target, source, c.pos, c.count), c.expected_result);
    EXPECT_EQ(Text(target), c.expected_target);
    EXPECT_EQ(target.raw().data[target.length()], 0);
  }

  // The characters at 2 to 4 move to 0 to 2 of the same buffer. The ranges overlap at index 2, so
  // the copy must cope with overlap.
  as::HostString self = MakeString(u"abcdef");
  EXPECT_EQ(as::StrSubstring(self, self, 2, 3), 0);
  EXPECT_EQ(Text(self), u"cde");
  ExpectTerminated(self);
}

// The new buffer must be obtained before the old one is given up, or a failure would cost the
// caller the text.
TEST_F(HostStringMemory, AFailedAllocationLeavesTheTargetAsItWas) {
  const as::HostString source = MakeString(u"a text longer than the target");
  struct Case {
    const char* operation;
    std::function<tERROR(tHostString&)> run;
    tERROR expected_result;
  };
  const Case cases[] = {
      {"reserve", [](tHostString& t) { return as::StrReserve(t, 40); }, ts::errNoMemory},
      {"copy", [&](tHostString& t) { return as::StrCopy(t, source); }, ts::errNoMemory},
      {"append", [&](tHostString& t) { return as::StrAppend(t, source); }, ts::errNoMemory},
      {"substring", [&](tHostString& t) { return as::StrSubstring(t, source, 2); },
       ts::errNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Capacity 3 is less than any row needs (the source has 29 characters, 27 from position 2), so
    // each operation has to allocate.
    as::HostString target = MakeString(u"xy", 3);
    // A copy of the raw struct, not a reference, so it keeps the old pointer and capacity whatever
    // the operation does.
    const tHostString before = target.raw();
    // Armed only once the target exists, so the allocation that fails belongs to the operation
    // under test.
    Heap().FailNthAllocation(1);
    EXPECT_EQ(c.run(target), c.expected_result);
    Heap().ClearFaults();
    EXPECT_EQ(target.raw().data, before.data);
    EXPECT_EQ(target.capacity(), before.capacity);
    EXPECT_EQ(Text(target), u"xy");
  }
}

// The capacity is compared before the root is needed: 10 characters cannot be had without a host,
// 2 are there already.
TEST_F(HostStringMemory, WithoutARootNothingIsAllocated) {
  as::HostString str = MakeString(u"xy");
  const size_t blocks = Heap().LiveBlocks();
  as::SetRoot(nullptr);
  EXPECT_EQ(as::StrReserve(str, 10), ts::errNotInitialized);
  EXPECT_EQ(as::StrReserve(str, 2), 0);  // nothing to do needs no host
  // Put back before the string and the fixture end, so that they find a root again.
  as::SetRoot(host_.Root());
  EXPECT_EQ(str.capacity(), 2u);
  EXPECT_EQ(Heap().LiveBlocks(), blocks);
}

}  // namespace
