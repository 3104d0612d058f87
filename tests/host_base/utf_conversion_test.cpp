/*
 * Holds the UTF-8 and UTF-16 converters to exact results, with one table of input and expected
 * output per direction, then feeds one converter into the other. Ill-formed input is no error:
 * U+FFFD takes the place of what cannot be decoded, and the text around it must come through
 * unchanged. SCOPED_TRACE names the row when an expectation fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/base/unicode.h"

using namespace std::string_view_literals;

namespace {

constexpr char16_t kBad = host::kReplacementChar;

TEST(Utf8ToUtf16, DecodesValidTextAndReplacesEachIllFormedSubsequenceOnce) {
  struct Case {
    const char* what;
    std::string_view utf8;
    std::u16string utf16;
  };
  // A sequence cut short counts as one error, so E2 82 gives one U+FFFD. A byte that cannot
  // continue the lead before it counts by itself: 80 may not follow E0, so E0 80 AF gives three.
  // Literals are split after a hex escape where the next letter is itself a hex digit and would be
  // read into it.
  const Case cases[] = {
      {"empty", ""sv, u""},
      {"ascii with a zero inside", "a\0b"sv, std::u16string(u"a\0b", 3)},
      {"two bytes", "\xC3\xA9"sv, u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC"sv, u"\u20AC"},
      {"four bytes give a pair", "\xF0\x9F\x98\x80"sv, u"\xD83D\xDE00"},
      {"highest scalar", "\xF4\x8F\xBF\xBF"sv, u"\xDBFF\xDFFF"},
      {"stray continuation", "a\xBFz"sv, {u'a', kBad, u'z'}},
      {"overlong two bytes", "\xC0\xAF"sv, {kBad, kBad}},
      {"overlong three bytes", "\xE0\x80\xAF"sv, {kBad, kBad, kBad}},
      {"encoded surrogate", "\xED\xA0\x80"sv, {kBad, kBad, kBad}},
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv, {kBad, kBad, kBad, kBad}},
      {"lead byte never valid", "\xF5\x80"sv, {kBad, kBad}},
      {"truncated at the end", "\xE2\x82"sv, {kBad}},
      {"truncated before ascii", "\xE2\x82z"sv, {kBad, u'z'}},
      {"truncated four bytes", "\xF0\x9F\x98"sv, {kBad}},
      {"bytes FE FF", "\xFF\xFE"sv, {kBad, kBad}},
      {"ascii runs around sequences",
       "ab\xC3\xA9"
       "cd\xE2\x82\xAC"
       "e"sv,
       u"ab\u00E9cd\u20ACe"},
      {"ascii runs around a bad byte",
       "abc\xFF"
       "def"sv,
       {u'a', u'b', u'c', kBad, u'd', u'e', u'f'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host::Utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(Utf16ToUtf8, EncodesBoundariesAndReplacesLoneSurrogates) {
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string_view utf8;
  };
  // A high unit pairs only with a low unit right after it: in D800 D800 DC00 the first is replaced
  // by EF BF BD and the other two become U+10000.
  const Case cases[] = {
      {"empty", u"", ""sv},
      {"last one byte", u"\u007F", "\x7F"sv},
      {"first two bytes", u"\u0080", "\xC2\x80"sv},
      {"last two bytes", u"\u07FF", "\xDF\xBF"sv},
      {"first three bytes", u"\u0800", "\xE0\xA0\x80"sv},
      {"last unit", u"\uFFFF", "\xEF\xBF\xBF"sv},
      {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"sv},
      {"high at the end", u"a\xD800", "a\xEF\xBF\xBD"sv},
      {"low alone", u"\xDC00z", "\xEF\xBF\xBDz"sv},
      {"high before a pair", u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"sv},
      {"ascii runs around units",
       u"ab\u00E9cd\xD83D\xDE00"
       u"e",
       "ab\xC3\xA9"
       "cd\xF0\x9F\x98\x80"
       "e"sv},
      {"ascii runs around a lone low",
       u"abc\xDC00"
       u"def",
       "abc\xEF\xBF\xBD"
       "def"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(UnicodeConversion, EveryScalarValueSurvivesTheRoundTrip) {
  std::u16string all;
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    // Surrogates are left out because one by itself would come back as U+FFFD.
    if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<char16_t>(c));
  }
  // A step below 0x400 skips no high unit, and each step moves the low unit back by one: DC00,
  // DFFF, DFFE. Step 1025 lands exactly on 0x10FFFF.
  for (char32_t c = 0x10000; c <= 0x10FFFF; c += 0x3FF) {
    all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  }
  EXPECT_EQ(host::Utf8ToUtf16(host::Utf16ToUtf8(all)), all);
}

}  // namespace
