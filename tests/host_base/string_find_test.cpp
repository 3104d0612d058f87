/*
 * Covers host::StrFind, which looks for a narrow or wide text within a range of a host string. The
 * table checks the return code, the reported position and that the searched string is unchanged.
 * The second test uses the function as callers do in a loop, feeding each hit back as the next
 * start until the search fails.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/base/string_functions.h"
#include "host_string_support.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace {

using StringFind = HeapBalancedTest;

constexpr tDWORD kEnd = ts::kStrWhole;
constexpr tDWORD kCase = ts::kStrCaseInsensitive;
constexpr tDWORD kAbsent = ts::kStrNotFoundPos;

TEST_F(StringFind, FindsTheFirstOccurrenceInsideTheRange) {
  struct Case {
    const char* what;
    const char16_t* str;
    tDWORD pos;
    // The whole needle must lie inside the range, not just its first unit. From position 2, a
    // count of 3 covers "llo" and misses "llo ", while a count of 4 finds it.
    tDWORD count;
    const void* needle;
    tCODEPAGE cp;
    tDWORD flags;
    tERROR rc;
    // Counted from the start of the string, not of the range: a search from 5 reports the second
    // "o" as 7.
    tDWORD found;
  };
  const char16_t* const hello = u"hello world";
  // Six letters and a space come before the second word, so the match that ignores case is at 7.
  const char16_t* const letter = u"\u041F\u0438\u0441\u044C\u043C\u043E \u0421\u041F\u0410\u041C";
  const char* const spam = "\xD1\x81\xD0\xBF\xD0\xB0\xD0\xBC";  // lower-case, as UTF-8
  const Case cases[] = {
      {"first of two", hello, 0, kEnd, "o", ts::cpAnsi, 0, ts::kOk, 4},
      {"wide needle", hello, 0, kEnd, u"world", ts::cpUnicode, 0, ts::kOk, 6},
      {"after the start", hello, 5, kEnd, "o", ts::cpAnsi, 0, ts::kOk, 7},
      {"at the start", hello, 4, kEnd, "o", ts::cpAnsi, 0, ts::kOk, 4},
      {"none after the start", hello, 8, kEnd, "o", ts::cpAnsi, 0, ts::errNotFound, kAbsent},
      {"just outside the count", hello, 0, 4, "o", ts::cpAnsi, 0, ts::errNotFound, kAbsent},
      {"just inside the count", hello, 0, 5, "o", ts::cpAnsi, 0, ts::kOk, 4},
      {"straddles the range end", hello, 2, 3, "llo ", ts::cpAnsi, 0, ts::errNotFound, kAbsent},
      {"fills the range", hello, 2, 4, "llo ", ts::cpAnsi, 0, ts::kOk, 2},
      {"exact sees case", hello, 0, kEnd, "WORLD", ts::cpAnsi, 0, ts::errNotFound, kAbsent},
      {"ignoring case", hello, 0, kEnd, "WORLD", ts::cpAnsi, kCase, ts::kOk, 6},
      {"cyrillic ignoring case", letter, 0, kEnd, spam, ts::cpAnsi, kCase, ts::kOk, 7},
      {"cyrillic exact", letter, 0, kEnd, spam, ts::cpAnsi, 0, ts::errNotFound, kAbsent},
      {"empty needle at the start", hello, 3, kEnd, "", ts::cpAnsi, 0, ts::kOk, 3},
      {"empty needle at the length", hello, 11, kEnd, "", ts::cpAnsi, 0, ts::kOk, 11},
      {"null needle is empty", hello, 2, kEnd, nullptr, ts::cpAnsi, 0, ts::kOk, 2},
      {"needle longer than the text", u"ab", 0, kEnd, "abc", ts::cpAnsi, 0, ts::errNotFound,
       kAbsent},
      {"in the empty string", u"", 0, kEnd, "a", ts::cpAnsi, 0, ts::errNotFound, kAbsent},
      {"start beyond the length", hello, 12, kEnd, "o", ts::cpAnsi, 0, ts::errOutOfRange, kAbsent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedHostString s(c.str);
    // A hit has to overwrite this preset. Rows that fail accept either a written kAbsent or a word
    // left alone.
    tDWORD found = kAbsent;
    EXPECT_EQ(host::StrFind(s.get(), c.pos, c.count, c.needle, 0, c.cp, c.flags, &found), c.rc);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(s.Text(), c.str);
  }
}

TEST_F(StringFind, WalksEveryOccurrenceFromThePreviousOne) {
  OwnedHostString s(u"a,b,,c");
  std::vector<tDWORD> commas;
  for (tDWORD from = 0;;) {
    tDWORD at = kAbsent;
    // Running out of matches is the normal way out of this loop, here when the search from 5 sees
    // only "c".
    if (ts::Failed(host::StrFind(s.get(), from, kEnd, u",", 0, ts::cpUnicode, 0, &at))) break;
    commas.push_back(at);
    // Starting at the hit itself would find the same comma forever; one past it still finds the
    // adjacent commas at 3 and 4.
    from = at + 1;
  }
  EXPECT_EQ(commas, (std::vector<tDWORD>{1, 3, 4}));
}

}  // namespace
