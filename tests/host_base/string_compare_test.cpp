/*
 * Exercises host::StrCompare over a range of a host string and a narrow or wide text. Each row
 * builds a fresh string, runs one comparison and checks the return code, the ordering written
 * through the result pointer and that the string was not altered. A mismatch is reported as a code
 * of its own together with -1 or 1, while refused arguments leave the result word alone. The
 * second test repeats a match and a mismatch without a result word.
 */
#include <gtest/gtest.h>

#include "host/base/string_functions.h"
#include "host_string_support.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace {

using StringCompare = HeapBalancedTest;

constexpr tDWORD kEnd = ts::kStrWhole;
constexpr tDWORD kCase = ts::kStrCaseInsensitive;
constexpr int32_t kPreset = 2;  // what the plug-in presets; failures other than a mismatch keep it

TEST_F(StringCompare, OrdersTheRangeAgainstTheTextExactlyOrIgnoringCase) {
  struct Case {
    const char* what;
    const char16_t* str;
    tDWORD pos;
    tDWORD count;
    const void* text;
    // Zero means the text runs to its terminator; otherwise it is a limit in bytes, so 3 cuts
    // "abcdef" to "abc" and the row matches.
    tDWORD bytes;
    // Narrow text is read as UTF-8 under cpAnsi, which is why the Cyrillic rows spell two bytes
    // for each letter.
    tCODEPAGE cp;
    tDWORD flags;
    tERROR rc;
    int32_t result;
  };
  // Folding goes to capitals, and this decides the order of characters that lie between the two
  // cases. For "x_" against "Xa" the second units become 0x5F and 0x41, giving 1; folding to lower
  // case would compare 0x5F with 0x61 and give -1.
  const Case cases[] = {
      {"equal narrow", u"abc", 0, kEnd, "abc", 0, ts::cpAnsi, 0, ts::kOk, 0},
      {"equal wide", u"abc", 0, kEnd, u"abc", 0, ts::cpUnicode, 0, ts::kOk, 0},
      {"orders first", u"abc", 0, kEnd, "abd", 0, ts::cpAnsi, 0, ts::errNotMatched, -1},
      {"orders after", u"abd", 0, kEnd, "abc", 0, ts::cpAnsi, 0, ts::errNotMatched, 1},
      {"prefix orders first", u"ab", 0, kEnd, "abc", 0, ts::cpAnsi, 0, ts::errNotMatched, -1},
      {"longer orders after", u"abc", 0, kEnd, "ab", 0, ts::cpAnsi, 0, ts::errNotMatched, 1},
      {"exact sees case", u"abc", 0, kEnd, "ABC", 0, ts::cpAnsi, 0, ts::errNotMatched, 1},
      {"ignoring case", u"abc", 0, kEnd, "ABC", 0, ts::cpAnsi, kCase, ts::kOk, 0},
      {"ignoring case, prefix first", u"ABC", 0, kEnd, "abcd", 0, ts::cpAnsi, kCase,
       ts::errNotMatched, -1},
      {"ignoring case, longer after", u"abcd", 0, kEnd, u"ABC", 0, ts::cpUnicode, kCase,
       ts::errNotMatched, 1},
      {"ignoring case orders by capitals", u"x_", 0, kEnd, "Xa", 0, ts::cpAnsi, kCase,
       ts::errNotMatched, 1},
      {"either flag bit ignores case", u"aBc", 0, kEnd, u"AbC", 0, ts::cpUnicode, 0x02000000,
       ts::kOk, 0},
      {"other flag bits are exact", u"abc", 0, kEnd, "ABC", 0, ts::cpAnsi, 0x10000,
       ts::errNotMatched, 1},
      {"cyrillic ignoring case", u"\u041F\u0440\u0438\u0432\u0435\u0442", 0, kEnd,
       "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", 0, ts::cpAnsi, kCase, ts::kOk, 0},
      {"cyrillic exact", u"\u041F\u0440\u0438\u0432\u0435\u0442", 0, kEnd,
       "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", 0, ts::cpAnsi, 0, ts::errNotMatched, 1},
      {"cyrillic io", u"\u0401\u043B\u043A\u0430", 0, kEnd, u"\u0451\u041B\u041A\u0410", 0,
       ts::cpUnicode, kCase, ts::kOk, 0},
      {"greek final sigma", u"\u039F\u0394\u039F\u03A3", 0, kEnd, u"\u03BF\u03B4\u03BF\u03C2", 0,
       ts::cpUnicode, kCase, ts::kOk, 0},
      {"range inside", u"xabcx", 1, 3, "abc", 0, ts::cpAnsi, 0, ts::kOk, 0},
      {"range to the end", u"xabcx", 1, kEnd, "abc", 0, ts::cpAnsi, 0, ts::errNotMatched, 1},
      {"text cut by bytes", u"abc", 0, kEnd, "abcdef", 3, ts::cpAnsi, 0, ts::kOk, 0},
      {"empty with empty", u"", 0, kEnd, "", 0, ts::cpAnsi, 0, ts::kOk, 0},
      {"empty with null text", u"", 0, kEnd, nullptr, 0, ts::cpAnsi, 0, ts::kOk, 0},
      {"empty before text", u"", 0, kEnd, "a", 0, ts::cpAnsi, 0, ts::errNotMatched, -1},
      {"position beyond", u"abc", 4, kEnd, "", 0, ts::cpAnsi, 0, ts::errOutOfRange, kPreset},
      {"unknown page", u"abc", 0, kEnd, "abc", 0, 437, 0, ts::errNotSupported, kPreset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedHostString s(c.str);
    // Preset to a value that no comparison yields, so a row can tell an untouched word from a
    // written 0, 1 or -1.
    int32_t result = kPreset;
    EXPECT_EQ(host::StrCompare(s.get(), c.pos, c.count, c.text, c.bytes, c.cp, c.flags, &result),
              c.rc);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(s.Text(), c.str);
  }
}

TEST_F(StringCompare, AnswersWithoutAResultWord) {
  OwnedHostString s(u"abc");
  // The return code alone must separate equal from different when the caller has no use for the
  // order.
  EXPECT_EQ(host::StrCompare(s.get(), 0, kEnd, "abc", 0, ts::cpAnsi, 0, nullptr), ts::kOk);
  EXPECT_EQ(host::StrCompare(s.get(), 0, kEnd, "abd", 0, ts::cpAnsi, 0, nullptr),
            ts::errNotMatched);
}

}  // namespace
