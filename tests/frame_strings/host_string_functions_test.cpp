// Host string operations that go through the host's string functions: replace, insert, assign,
// append narrow text, compare and find.
#include <functional>

#include "frame_strings_fixture.h"
#include "plugin/frame/host_string_functions.h"
#include "sdk/tessel/result_codes.h"

namespace {

using HostStringFunctions = FrameStringsTest;

// Each row starts from a fresh string, and the result must be correct in text and still
// zero-terminated, because the host's functions write straight into the string's own fields.
TEST_F(HostStringFunctions, ChangeTheTextInPlace) {
  struct Case {
    const char* operation;
    const char16_t* initial;
    std::function<tERROR(tHostString&)> run;
    const char16_t* expected;
  };
  // StrReplace takes a position, a count of characters to drop, the new text and its size. A size
  // of 0 means up to the terminator, and other sizes count bytes: 4 covers the two wide characters
  // of "--", and 2 takes "12" from "12345". A count of 0 inserts, so position 3 turns "abcdef"
  // into "abc--def", while kStrWhole drops the rest of the string. Assigning null empties the
  // string.
  const Case cases[] = {
      {"assign wide", u"abc", [](tHostString& s) { return as::StrAssign(s, u"h\u00e9llo"); },
       u"h\u00e9llo"},
      {"assign narrow", u"", [](tHostString& s) { return as::StrAssign(s, "h\xc3\xa9llo"); },
       u"h\u00e9llo"},
      {"assign null", u"abc",
       [](tHostString& s) { return as::StrAssign(s, nullptr, ts::cpUnicode); }, u""},
      {"replace", u"abcdef",
       [](tHostString& s) { return as::StrReplace(s, 1, 2, "XY", 0, ts::cpAnsi); }, u"aXYdef"},
      {"replace to the end", u"abcdef",
       [](tHostString& s) { return as::StrReplace(s, 2, ts::kStrWhole, u"Z", 0, ts::cpUnicode); },
       u"abZ"},
      {"insert", u"abcdef",
       [](tHostString& s) { return as::StrReplace(s, 3, 0, u"--", 4, ts::cpUnicode); },
       u"abc--def"},
      {"insert by size", u"abc",
       [](tHostString& s) { return as::StrReplace(s, 0, 0, "12345", 2, ts::cpAnsi); }, u"12abc"},
      {"append narrow", u"abc", [](tHostString& s) { return as::StrAppendNarrow(s, "de"); },
       u"abcde"},
      {"append narrow to empty", u"", [](tHostString& s) { return as::StrAppendNarrow(s, "x"); },
       u"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    as::HostString str = MakeString(c.initial);
    EXPECT_EQ(c.run(str), 0);
    EXPECT_EQ(Text(str), c.expected);
    ExpectTerminated(str);
  }

  as::HostString kept = MakeString(u"abc");
  // Position 4 lies beyond the three characters, so the call is refused and the text must stay
  // untouched.
  EXPECT_EQ(as::StrReplace(kept, 4, 0, "x", 0, ts::cpAnsi), ts::errOutOfRange);  // host's answer
  EXPECT_EQ(Text(kept), u"abc");
}

TEST_F(HostStringFunctions, CompareTheWholeStringCaseSensitively) {
  struct Case {
    const char16_t* str;
    const char* narrow;
    const char16_t* wide;
    bool equal;
  };
  // Narrow text is compared as UTF-8, so the two bytes C3 A9 equal the single wide character. A
  // prefix is not a match in either direction, which the "abc" and "ab" rows check both ways
  // round.
  const Case cases[] = {
      {u"abc", "abc", u"abc", true},  {u"h\u00e9", "h\xc3\xa9", u"h\u00e9", true},
      {u"abc", "ABC", u"ABC", false}, {u"abc", "ab", u"ab", false},
      {u"ab", "abc", u"abc", false},  {u"", "", u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    const as::HostString str = MakeString(c.str);
    EXPECT_EQ(as::StrEquals(str, c.narrow), c.equal);
    EXPECT_EQ(as::StrEquals(str, c.wide), c.equal);
  }
}

TEST_F(HostStringFunctions, FindNarrowTextAnyCaseAndWideTextExactly) {
  const as::HostString str = MakeString(u"Hello World, world");
  struct Case {
    tDWORD start;
    const char* narrow;
    const char16_t* wide;
    tDWORD narrow_pos;
    tDWORD wide_pos;
  };
  // Found positions count from the beginning of the string, not from the start offset: searching
  // from 7 skips the word at 6 and reports 13. The type of the search text picks the mode, so
  // "World" from 7 matches the lowercase word when narrow and nothing when wide.
  const Case cases[] = {
      {0, "World", u"World", 6, 6},
      {0, "WORLD", u"WORLD", 6, ts::kStrNotFoundPos},
      {7, "world", u"world", 13, 13},
      {7, "World", u"World", 13, ts::kStrNotFoundPos},
      {0, "planet", u"planet", ts::kStrNotFoundPos, ts::kStrNotFoundPos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.narrow << " from " << c.start);
    EXPECT_EQ(as::StrFind(str, c.start, c.narrow), c.narrow_pos);
    EXPECT_EQ(as::StrFind(str, c.start, c.wide), c.wide_pos);
  }
}

TEST_F(HostStringFunctions, WithoutARootNothingReachesTheHost) {
  // Made while the root is still set, since reserving the buffer would fail without one.
  as::HostString str = MakeString(u"abc");
  as::SetRoot(nullptr);
  EXPECT_EQ(as::StrAssign(str, u"xyz"), ts::errNotInitialized);
  EXPECT_EQ(as::StrAppendNarrow(str, "d"), ts::errNotInitialized);
  // The string does equal "abc", yet the answer is false. Neither comparing nor finding can report
  // an error, so a missing root looks the same to the caller as no match.
  EXPECT_FALSE(as::StrEquals(str, u"abc"));
  EXPECT_EQ(as::StrFind(str, 0, "a"), ts::kStrNotFoundPos);
  as::SetRoot(host_.Root());
  EXPECT_EQ(Text(str), u"abc");
}

}  // namespace
