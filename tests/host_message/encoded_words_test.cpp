/*
 * Checks header text in both directions: DecodeHeaderText turns raw bytes with encoded words into
 * UTF-16, and WriteHeaderField turns a name and a value into folded ASCII lines. The decoding
 * tables fix what a good word gives, how words join and which broken words stay as written. The
 * last test sends each value through WriteHeaderField, Join, FieldValue and DecodeHeaderText and
 * expects it back, so writer and reader must change together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/base/unicode.h"
#include "host/components/charset.h"
#include "host/components/encoded_words.h"
#include "host/components/header_block.h"

namespace {

using host::DecodeHeaderText;
using host::Utf8ToUtf16;

struct DecodeCase {
  const char* raw;
  const char* charset;  // the row needs the platform to know this charset, null: always decoded
  const char16_t* decoded;
};

// Where the platform does not know a charset its words stay as they were written.
TEST(EncodedWords, DecodeInEveryCharsetThePlatformKnows) {
  const DecodeCase cases[] = {
      {"=?UTF-8?B?S8Okc2U=?=", nullptr, u"K\u00e4se"},
      {"=?utf-8?q?K=C3=A4se_und_Brot?=", nullptr, u"K\u00e4se und Brot"},
      {"=?utf-8?b?S8Okcw?=", nullptr, u"K\u00e4s"},  // padding left out
      {"=?utf-8*de?q?Gr=C3=BC=C3=9Fe?=", nullptr, u"Gr\u00fc\u00dfe"},
      {"=?us-ascii?q?plain_text?=", nullptr, u"plain text"},
      {"=?utf-8?B?8J+YgA==?=", nullptr, u"\U0001F600"},
      {"=?iso-8859-1?q?caf=E9?=", "iso-8859-1", u"caf\u00e9"},
      {"=?windows-1252?q?=80_5?=", "windows-1252", u"\u20ac 5"},
      {"=?koi8-r?B?8NLJ18XU?=", "koi8-r", u"\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=", "windows-1251",
       u"\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"=?ISO-8859-5?b?v+DY0tXi?=", "iso-8859-5", u"\u041f\u0440\u0438\u0432\u0435\u0442"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.raw);
    // The lookup decides which result to expect, so a charset missing on the platform does not
    // fail its row. UTF-8 and us-ascii rows carry null and have no such way out.
    const bool known = !c.charset || host::PlatformCodePage(c.charset).has_value();
    EXPECT_EQ(DecodeHeaderText(c.raw), known ? std::u16string(c.decoded) : Utf8ToUtf16(c.raw));
  }
}

TEST(EncodedWords, WordsAmongTextAndNextToEachOther) {
  // Blanks between two neighbouring words are dropped, a fold included, but stay when other text
  // lies between. The bytes of neighbouring words are joined before the charset is applied: ww==
  // is C3 and pA== is A4, which give a letter only together.
  const struct {
    const char* raw;
    const char16_t* decoded;
  } cases[] = {
      {"Re: =?utf-8?q?K=C3=A4se?= today", u"Re: K\u00e4se today"},
      {"=?utf-8?q?a?= =?utf-8?q?b?=", u"ab"},
      {"=?utf-8?q?a?=\r\n\t =?utf-8?q?b?=", u"ab"},
      {"=?utf-8?B?ww==?= =?utf-8?B?pA==?=", u"\u00e4"},  // one character split in two words
      {"=?utf-8?q?a?= x =?utf-8?q?b?=", u"a x b"},
      {"abc=?utf-8?q?d?=ef", u"abcdef"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e in raw UTF-8",
       u"Gr\u00fc\u00dfe in raw UTF-8"},
      {"bad \xFF byte", u"bad \ufffd byte"},
      {"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(DecodeHeaderText(c.raw), c.decoded);
  }
}

TEST(EncodedWords, BrokenWordsStayLiteral) {
  const char* const cases[] = {
      "=?x-unknown?q?abc?=",  // charset nobody knows
      "=?utf-8?B?S8@k?=",     // not base64
      "=?utf-8?B?QUJDR?=",    // a single sextet left over
      "=?utf-8?B?QQ==QQ?=",   // data after the padding
      "=?utf-8?Q?a=ZZ?=",     // not hex
      "=?utf-8?Q?a=4?=",      // escape cut short
      "=?utf-8?X?abc?=",      // no such encoding
      "=?utf-8?q?abc",        // never closed
      "=?utf-8?q?a b?=",      // a blank inside
      "=??q?a?=",             // no charset
      "=?utf-8?q?",
      "=?",
  };
  for (const char* raw : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(DecodeHeaderText(raw), Utf8ToUtf16(raw));
  }
  // The broken word in the middle counts as plain text, so the blanks on both sides of it stay,
  // while the good words around it are still decoded.
  EXPECT_EQ(DecodeHeaderText("=?utf-8?q?a?= =?utf-8?B?@?= =?utf-8?q?b?="), u"a =?utf-8?B?@?= b");
}

struct WriteCase {
  const char* what;
  std::string name;
  std::u16string value;
  char form;  // 'P' plain, 'Q' or 'B' encoded words
};

// Puts CR LF between lines and none after the last, which gives the folded field in the shape
// FieldValue reads.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\r\n") + line;
  return text;
}

TEST(EncodedWords, WrittenFieldsReadBackAndStayUnderTheFoldWidth) {
  const std::u16string kCyrillic = u"\u041f\u0440\u0438\u0432\u0435\u0442 ";
  std::u16string long_cyrillic, long_ascii, emoji;
  for (int i = 0; i < 12; ++i) long_cyrillic += kCyrillic;
  // Each third word is followed by two blanks, so folding must not shrink a run of blanks. The
  // value also ends in a blank that has to survive.
  for (int i = 0; i < 20; ++i) long_ascii += u"word" + std::u16string(i % 3 ? u" " : u"  ");
  for (int i = 0; i < 30; ++i) emoji += u"\U0001F600";
  const WriteCase cases[] = {
      {"short ASCII", "X-SpamFlt-Status", u"Probable Spam", 'P'},
      {"empty value", "X-QIVFlt-Status", u"", 'P'},
      {"prefix and two spaces", "Subject", u"[!! SPAM]  Hello", 'P'},
      {"long ASCII folds at blanks", "Subject", long_ascii, 'P'},
      {"Cyrillic", "Subject", kCyrillic + u"world", 'B'},
      {"long Cyrillic over several words", "Subject", long_cyrillic, 'B'},
      {"mostly ASCII", "Subject", u"50% off K\u00e4se this week", 'Q'},
      {"characters of four bytes", "Subject", emoji, 'B'},
      {"leading blanks", "Subject", u"  indented", 'Q'},
      {"looks like an encoded word", "Subject", u"=?utf-8?q?x?=", 'B'},
      {"control character", "X-Test", u"bell\u0007", 'Q'},
      {"unfoldable ASCII", "X-Token", std::u16string(1200, u'a'), 'Q'},
      {"long name", std::string(60, 'N'), u"K\u00e4se", 'B'},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> lines = host::WriteHeaderField(c.name, c.value);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].compare(0, c.name.size() + 1, c.name + ":"), 0) << lines[0];
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      EXPECT_LE(lines[i].size(), host::kFoldWidth);
      // A continuation line has to start with a blank, otherwise it would read as a new field or
      // end the header block.
      if (i > 0) {
        EXPECT_EQ(lines[i][0], ' ');
      }
      for (char ch : lines[i]) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F);
      // Each word holds whole characters: it reads alone without a replacement character.
      EXPECT_EQ(DecodeHeaderText(lines[i]).find(u'\ufffd'), std::u16string::npos);
    }
    const std::string text = Join(lines);
    // Unfolding removes the line ends and leaves the blank of each continuation line. Between
    // encoded words that blank is dropped by the decoder, in plain text it belongs to the value.
    EXPECT_EQ(DecodeHeaderText(host::FieldValue(text)), c.value);
    if (c.form == 'P') {
      // In plain form folding may only add line ends in front of blanks already in the value, so
      // removing them must give the unfolded line exactly.
      EXPECT_EQ(host::RemoveLineEnds(text), c.name + ": " + host::Utf16ToUtf8(c.value));
    } else {
      EXPECT_NE(text.find(std::string("=?UTF-8?") + c.form + "?"), std::string::npos);
    }
  }
}

}  // namespace
