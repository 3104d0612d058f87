/*
 * Checks host upper-casing in three ways: a table of picked UTF-16 units, a sweep that upper-cases
 * each unit below U+0530 twice, and one mixed string. The table pins exact results, including
 * units that must stay as they are. The sweep catches a mapping whose result would itself be
 * mapped again, which the table does not ask. The string test covers the overload for whole text,
 * where one unit in gives one unit out.
 */
#include <gtest/gtest.h>

#include "host/base/unicode.h"

namespace {

// The first and last pairs of each run catch a run that starts or ends one unit off, or that
// has its upper and lower halves swapped.
TEST(ToUpper, MapsEachCoveredBlockAndLeavesTheRestAlone) {
  struct Case {
    const char* what;
    char16_t in;
    char16_t out;
  };
  // The parity of the lower-case half changes between runs: U+0101 is odd and drops to U+0100, but
  // U+013A is even and drops to U+0139. One parity rule for the whole block would leave U+0148
  // unmapped.
  const Case cases[] = {
      {"ascii lower", u'a', u'A'},
      {"ascii last", u'z', u'Z'},
      {"ascii upper stays", u'Q', u'Q'},
      {"ascii punctuation", u'{', u'{'},
      {"latin-1 first", u'\u00E0', u'\u00C0'},
      {"latin-1 division sign", u'\u00F7', u'\u00F7'},
      {"latin-1 last", u'\u00FE', u'\u00DE'},
      {"y diaeresis leaves latin-1", u'\u00FF', u'\u0178'},
      {"sharp s has no single upper", u'\u00DF', u'\u00DF'},
      {"micro sign", u'\u00B5', u'\u039C'},
      {"ext-a first pair", u'\u0101', u'\u0100'},
      {"ext-a upper stays", u'\u0100', u'\u0100'},
      {"dotless i", u'\u0131', u'I'},
      {"dotted I stays", u'\u0130', u'\u0130'},
      {"ext-a odd run first", u'\u013A', u'\u0139'},
      {"ext-a odd run last", u'\u0148', u'\u0147'},
      {"n apostrophe", u'\u0149', u'\u0149'},
      {"ext-a even run last", u'\u0177', u'\u0176'},
      {"z caron", u'\u017E', u'\u017D'},
      {"long s", u'\u017F', u'S'},
      {"alpha", u'\u03B1', u'\u0391'},
      {"final sigma", u'\u03C2', u'\u03A3'},
      {"upsilon dialytika", u'\u03CB', u'\u03AB'},
      {"alpha tonos", u'\u03AC', u'\u0386'},
      {"iota tonos", u'\u03AF', u'\u038A'},
      {"omega tonos", u'\u03CE', u'\u038F'},
      {"iota dialytika tonos", u'\u0390', u'\u0390'},
      {"greek pair run last", u'\u03EF', u'\u03EE'},
      {"cyrillic a", u'\u0430', u'\u0410'},
      {"cyrillic ya", u'\u044F', u'\u042F'},
      {"cyrillic io", u'\u0451', u'\u0401'},
      {"cyrillic dzhe", u'\u045F', u'\u040F'},
      {"cyrillic omega", u'\u0461', u'\u0460'},
      {"cyrillic koppa", u'\u0481', u'\u0480'},
      {"cyrillic short i tail", u'\u048B', u'\u048A'},
      {"cyrillic zhe breve", u'\u04C2', u'\u04C1'},
      {"cyrillic palochka", u'\u04CF', u'\u04C0'},
      {"cyrillic schwa", u'\u04D9', u'\u04D8'},
      {"cyrillic supplement last", u'\u052F', u'\u052E'},
      {"cjk", u'\u4E2D', u'\u4E2D'},
      {"fullwidth a is not covered", u'\uFF41', u'\uFF41'},
      {"surrogate", u'\xD83D', u'\xD83D'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(static_cast<int>(host::ToUpper(c.in)), static_cast<int>(c.out));
  }
}

TEST(ToUpper, IsIdempotentOverTheCoveredBlocks) {
  // The bound takes in U+052F, the highest unit that the table expects to change.
  for (char32_t c = 0; c < 0x530; ++c) {
    const char16_t once = host::ToUpper(static_cast<char16_t>(c));
    // An assertion rather than an expectation, so a broken mapping stops at its first unit instead
    // of reporting up to 1328 of them.
    ASSERT_EQ(static_cast<int>(host::ToUpper(once)), static_cast<int>(once))
        << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

TEST(ToUpper, UpperCasesAStringUnitByUnit) {
  // The sharp s stays because its usual capital form is two letters, and the final sigma becomes
  // the ordinary capital.
  EXPECT_EQ(host::ToUpper(u"Hello, \u041C\u0438\u0440 \u03BF\u03B4\u03CC\u03C2 stra\u00DFe"),
            u"HELLO, \u041C\u0418\u0420 \u039F\u0394\u038C\u03A3 STRA\u00DFE");
}

}  // namespace
