/*
 * Feeds byte strings with a declared charset through ToUtf8 and compares the UTF-8 text and the
 * charset name that come back. A table covers right, wrong, unknown and absent declarations under
 * a cap no row reaches; separate tests cover the cut at a small cap and converter output beyond
 * Unicode. The last test checks IsUtf8 against known sequences, then uses it to judge what
 * MakeValidUtf8 returns.
 */
#include "services/engine/mime/charset.h"

#include <gtest/gtest.h>

#include "tests/engine_mime/mime_test_util.h"

namespace engine::mime {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string declared;
  std::string text;
  // The charset the bytes were read in, which can differ from the declared one: "latin1" comes
  // back as "windows-1252" when the text holds a byte such as 0xE9.
  std::string charset;
};

class ToUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ToUtf8Test, ReadsTheCharsetAReaderWould) {
  const Utf8Case& c = GetParam();
  const Utf8Text out = ToUtf8(c.bytes, c.declared, 1 << 20);
  EXPECT_EQ(out.text, c.text);
  EXPECT_EQ(out.charset, c.charset);
  EXPECT_FALSE(out.truncated);
}

// Russian in KOI8-R, long enough for a guess to be sure of it.
const std::string kKoi8 =
    "\xf0\xd2\xc9\xd7\xc5\xd4, \xcb\xc1\xcb \xc4\xc5\xcc\xc1? \xfc\xd4\xcf \xd0\xd2\xcf\xd7\xc5"
    "\xd2\xcb\xc1 \xcb\xcf\xc4\xc9\xd2\xcf\xd7\xcb\xc9 \xd4\xc5\xcb\xd3\xd4\xc1 \xce\xc1 "
    "\xd2\xd5\xd3\xd3\xcb\xcf\xcd \xd1\xda\xd9\xcb\xc5. \xf3\xd0\xc1\xd3\xc9\xc2\xcf \xda\xc1 "
    "\xd7\xc1\xdb\xc5 \xd0\xc9\xd3\xd8\xcd\xcf, \xcd\xd9 \xcf\xd4\xd7\xc5\xd4\xc9\xcd "
    "\xda\xc1\xd7\xd4\xd2\xc1.";
// Three rows expect this same text, whether KOI8-R is declared, absent or hidden behind an unknown
// name.
const std::string kKoi8Utf8 =
    "Привет, как дела? Это проверка кодировки текста на русском языке. Спасибо за ваше "
    "письмо, мы ответим завтра.";

// Some literals are split after a \x escape because a following hex digit would join it: "\xffb"
// would be one value too large for a char. EF BF BD is U+FFFD, which stands for input that cannot
// be read: 0xFF in UTF-8, 0x81 in windows-1252, or the lead byte 0x82 with nothing after it in
// Shift_JIS.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToUtf8Test,
    ::testing::Values(
        Utf8Case{"AsciiKeepsDeclared", "plain", "ISO-8859-1", "plain", "iso-8859-1"},
        Utf8Case{"AsciiUndeclared", "plain", "", "plain", "us-ascii"},
        Utf8Case{"Utf8", "caf\xc3\xa9", "utf-8", "café", "utf-8"},
        Utf8Case{"Utf8AliasAndQuotes", "caf\xc3\xa9", "\"UTF8\"", "café", "utf-8"},
        Utf8Case{"BadUtf8Replaced",
                 "a\xff"
                 "b",
                 "utf-8",
                 "a\xEF\xBF\xBD"
                 "b",
                 "utf-8"},
        // Senders mean the Windows superset: 0x93/0x94 are quotation marks.
        Utf8Case{"Latin1ReadAsWindows1252",
                 "\x93"
                 "caf\xe9\x94",
                 "iso-8859-1", "“café”", "windows-1252"},
        Utf8Case{"Latin1Alias", "caf\xe9", "latin1", "café", "windows-1252"},
        Utf8Case{"DeclaredKoi8", kKoi8, "koi8-r", kKoi8Utf8, "koi8-r"},
        Utf8Case{"UndeclaredGuessed", kKoi8, "", kKoi8Utf8, "koi8-r"},
        Utf8Case{"UnknownCharsetGuessed", kKoi8, "x-no-such-charset", kKoi8Utf8, "koi8-r"},
        Utf8Case{"AsciiClaimedForUtf8", "caf\xc3\xa9", "us-ascii", "café", "utf-8"},
        Utf8Case{"UndeclaredValidUtf8", "\xe2\x82\xac 5", "", "€ 5", "utf-8"},
        // ASCII bytes that mean other characters in a 7-bit charset.
        Utf8Case{"Iso2022jpIsConverted", "\x1b$B$3$s$K$A$O\x1b(B", "iso-2022-jp", "こんにちは",
                 "iso-2022-jp"},
        Utf8Case{"Utf7IsConverted", "A+ImIDkQ.", "utf-7", "A≢Α.", "utf-7"},
        Utf8Case{"UnmappedByteReplaced",
                 "a\x81"
                 "b",
                 "windows-1252",
                 "a\xEF\xBF\xBD"
                 "b",
                 "windows-1252"},
        Utf8Case{"CutMultibyteAtEndReplaced", "ok\x82", "shift_jis", "ok\xEF\xBF\xBD", "cp932"}),
    testing::CaseName());

TEST(ToUtf8, CutsAtACharacterBoundary) {
  // "éééé" is 8 bytes of UTF-8; 5 bytes leave two whole characters.
  for (const char* declared : {"utf-8", "iso-8859-1"}) {
    SCOPED_TRACE(declared);
    const std::string bytes = std::string(declared) == "utf-8" ? "éééé" : "\xe9\xe9\xe9\xe9";
    // The cap counts bytes of output, not of input: the Latin-1 string has only four bytes, but
    // becomes eight in UTF-8 and must be cut too.
    const Utf8Text out = ToUtf8(bytes, declared, 5);
    EXPECT_EQ(out.text, "éé");
    EXPECT_TRUE(out.truncated);
    // A cap equal to the output's size cuts nothing.
    EXPECT_FALSE(ToUtf8(bytes, declared, 8).truncated);
  }
}

TEST(ToUtf8, ValuesBeyondUnicodeFromAConverterAreReplaced) {
  // Read as UCS-4, "Hall" is 0x48616C6C: glibc writes it as a six-byte sequence.
  const Utf8Text out = ToUtf8("Hallo.\n", "ucs-4", 1 << 10);
  // IsUtf8 rejects values above U+10FFFF, so a six-byte sequence passed on as it is would fail
  // here.
  EXPECT_TRUE(IsUtf8(out.text)) << out.text;
  EXPECT_NE(out.text.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(Utf8, TellsWellFormedFromIllFormed) {
  const struct {
    // A std::string with an explicit length keeps the NUL row at three bytes.
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"ascii \x7f", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"\xc0\xaf", false},             // overlong "/"
      {"\xe0\x80\xaf", false},         // overlong, three bytes
      {"\xed\xa0\x80", false},         // a surrogate
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"\xe2\x82", false},             // cut short
      {"\x80", false},                 // a lone continuation byte
      {std::string("a\0b", 3), true},  // NUL is a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(IsUtf8(c.bytes), c.valid);
    const std::string repaired = MakeValidUtf8(c.bytes);
    EXPECT_TRUE(IsUtf8(repaired));
    // Repair must leave input that is already valid byte for byte the same.
    if (c.valid) {
      EXPECT_EQ(repaired, c.bytes);
    }
  }
  // Each bad byte gets its own U+FFFD: 0xC0 can never start a character, which leaves 0xAF as a
  // lone continuation byte.
  EXPECT_EQ(MakeValidUtf8("a\xc0\xaf"
                          "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace engine::mime
