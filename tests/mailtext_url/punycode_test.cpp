// Punycode decoding: the sample strings of RFC 3492 section 7.1 and the decoder's failures.
#include <optional>
#include <string>
#include <vector>

#include "plugin/mailtext/punycode.h"
#include "url_test_support.h"

namespace {

namespace punycode = antispam_impl::punycode;
using punycode::Status;

std::u16string DecodeToUtf16(std::u16string_view label, bool* ok) {
  std::u16string out(2 * punycode::kWorkAreaSize, u'\0');
  size_t written = 0;
  *ok = punycode::DecodeLabel(label, out, written);
  out.resize(written);
  return out;
}

// RFC 3492, 7.1: the Punycode strings and the code points they stand for, as published (the
// upper-case annotations of the RFC are not kept by decoding).
TEST(Punycode, DecodesTheSampleStringsOfRfc3492) {
  struct Sample {
    const char* name;
    std::u16string_view punycode;
    std::u16string_view unicode;
  };
  const Sample samples[] = {
      {"(A) Arabic (Egyptian)", u"egbpdaj6bu4bxfgehfvwxn",
       u"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       u"\u0628\u064A\u061F"},
      {"(B) Chinese (simplified)", u"ihqwcrb4cv8a8dqg056pqjye",
       u"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587"},
      {"(C) Chinese (traditional)", u"ihqwctvzc91f659drss3x8bo0yb",
       u"\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587"},
      {"(D) Czech", u"Proprostnemluvesky-uyb24dma41a",
       u"\u0050\u0072\u006F\u010D\u0070\u0072\u006F\u0073\u0074\u011B\u006E\u0065\u006D\u006C"
       u"\u0075\u0076\u00ED\u010D\u0065\u0073\u006B\u0079"},
      {"(E) Hebrew", u"4dbcagdahymbxekheh6e0a7fei0b",
       u"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1"
       u"\u05E8\u05D9\u05DD\u05E2\u05D1\u05E8\u05D9\u05EA"},
      {"(F) Hindi (Devanagari)", u"i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd",
       u"\u092F\u0939\u0932\u094B\u0917\u0939\u093F\u0928\u094D\u0926\u0940\u0915\u094D\u092F"
       u"\u094B\u0902\u0928\u0939\u0940\u0902\u092C\u094B\u0932\u0938\u0915\u0924\u0947\u0939"
       u"\u0948\u0902"},
      {"(G) Japanese (kanji and hiragana)", u"n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa",
       u"\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066\u304F\u308C"
       u"\u306A\u3044\u306E\u304B"},
      {"(H) Korean (Hangul syllables)",
       u"989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c",
       u"\uC138\uACC4\uC758\uBAA8\uB4E0\uC0AC\uB78C\uB4E4\uC774\uD55C\uAD6D\uC5B4\uB97C\uC774"
       u"\uD574\uD55C\uB2E4\uBA74\uC5BC\uB9C8\uB098\uC88B\uC744\uAE4C"},
      {"(I) Russian (Cyrillic)", u"b1abfaaepdrnnbgefbaDotcwatmq2g4l",
       u"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433"
       u"\u043E\u0432\u043E\u0440\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438"},
      {"(J) Spanish", u"PorqunopuedensimplementehablarenEspaol-fmd56a",
       u"\u0050\u006F\u0072\u0071\u0075\u00E9\u006E\u006F\u0070\u0075\u0065\u0064\u0065\u006E"
       u"\u0073\u0069\u006D\u0070\u006C\u0065\u006D\u0065\u006E\u0074\u0065\u0068\u0061\u0062"
       u"\u006C\u0061\u0072\u0065\u006E\u0045\u0073\u0070\u0061\u00F1\u006F\u006C"},
      {"(K) Vietnamese", u"TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g",
       u"\u0054\u1EA1\u0069\u0073\u0061\u006F\u0068\u1ECD\u006B\u0068\u00F4\u006E\u0067\u0074"
       u"\u0068\u1EC3\u0063\u0068\u1EC9\u006E\u00F3\u0069\u0074\u0069\u1EBF\u006E\u0067\u0056"
       u"\u0069\u1EC7\u0074"},
      {"(L) 3<nen>B<gumi><kinpachi><sensei>", u"3B-ww4c5e180e575a65lsy2b",
       u"\u0033\u5E74\u0042\u7D44\u91D1\u516B\u5148\u751F"},
      {"(M) <amuro><namie>-with-SUPER-MONKEYS", u"-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n",
       u"\u5B89\u5BA4\u5948\u7F8E\u6075\u002D\u0077\u0069\u0074\u0068\u002D\u0053\u0055\u0050"
       u"\u0045\u0052\u002D\u004D\u004F\u004E\u004B\u0045\u0059\u0053"},
      {"(N) Hello-Another-Way-<sorezore><no><basho>", u"Hello-Another-Way--fc4qua05auwb3674vfr0b",
       u"\u0048\u0065\u006C\u006C\u006F\u002D\u0041\u006E\u006F\u0074\u0068\u0065\u0072\u002D"
       u"\u0057\u0061\u0079\u002D\u305D\u308C\u305E\u308C\u306E\u5834\u6240"},
      {"(O) <hitotsu><yane><no><shita>2", u"2-u9tlzr9756bt3uc0v",
       u"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B\u0032"},
      {"(P) Maji<de>Koi<suru>5<byou><mae>", u"MajiKoi5-783gue6qz075azm5e",
       u"\u004D\u0061\u006A\u0069\u3067\u004B\u006F\u0069\u3059\u308B\u0035\u79D2\u524D"},
      {"(Q) <pafii>de<runba>", u"de-jg4avhby1noc0d",
       u"\u30D1\u30D5\u30A3\u30FC\u0064\u0065\u30EB\u30F3\u30D0"},
      {"(R) <sono><supiido><de>", u"d9juau41awczczp",
       u"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067"},
      {"(S) -> $1.00 <-", u"-> $1.00 <--",
       u"\u002D\u003E\u0020\u0024\u0031\u002E\u0030\u0030\u0020\u003C\u002D"},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    bool ok = false;
    EXPECT_EQ(DecodeToUtf16(s.punycode, &ok), s.unicode);
    EXPECT_TRUE(ok);
  }
}

TEST(Punycode, DecoderReportsBadInputOverflowAndTooLongOutput) {
  struct Case {
    std::string_view input;
    size_t capacity;
    Status status;
    std::u32string_view code_points;
  };
  const Case cases[] = {
      {"bcher-kva", 256, Status::kSuccess, U"b\u00FCcher"},
      {"", 256, Status::kSuccess, U""},
      {"abc-", 256, Status::kSuccess, U"abc"},
      {"ls8h", 256, Status::kSuccess, U"\U0001F4A9"},
      {"dn32g", 256, Status::kSuccess, U"\U0010FFFF"},
      {"0y0c", 256, Status::kSuccess, U"\uE000"},
      {"bcher-kva", 6, Status::kSuccess, U"b\u00FCcher"},  // exactly the room needed
      {"bcher-kva", 5, Status::kBigOutput, U""},           // no room for the insertion
      {"bcher-kva", 4, Status::kBigOutput, U""},           // no room for the basic letters
      {"bcher-k!a", 256, Status::kBadInput, U""},          // not a digit
      {"bcher-k", 256, Status::kBadInput, U""},            // a number cut short
      {"-abc", 256, Status::kBadInput, U""},  // a delimiter with nothing before it is a digit
      {"b\xC3\xBC-kva", 256, Status::kBadInput, U""},  // basic code points are ASCII
      {"99999999999", 256, Status::kOverflow, U""},
      // Code points UTF-16 cannot carry: U+D800, U+DFFF, U+110000.
      {"ib9b", 256, Status::kBadInput, U""},
      {"zy0c", 256, Status::kBadInput, U""},
      {"en32g", 256, Status::kBadInput, U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + ", room " + std::to_string(c.capacity));
    std::vector<char32_t> output(c.capacity);
    size_t length = 99;
    EXPECT_EQ(punycode::Decode(c.input, output, length), c.status);
    EXPECT_EQ(std::u32string(output.data(), length), c.code_points);
  }
}

TEST(Punycode, LabelDecodingKeepsToItsAreas) {
  const std::u16string letters(255, u'a');
  struct Case {
    std::u16string label;
    size_t room;
    std::optional<std::u16string> text;  // none: the label is refused
  };
  const Case cases[] = {
      {u"ls8h", 2, u"\U0001F4A9"},
      {u"ls8h", 1, std::nullopt},  // a code point above U+FFFF needs both units
      {u"bcher-kva", 6, u"b\u00FCcher"},
      {u"bcher-kva", 5, std::nullopt},
      {letters + u"-", 255, letters},          // the whole work area
      {letters + u"a-", 512, std::nullopt},    // one character more
      {u"bcher-kv\u0161", 256, std::nullopt},  // not ASCII
      {u"bcher-kv\u00E1", 256, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(url_test::Utf8(c.label) + ", room " + std::to_string(c.room));
    std::u16string out(c.room, u'\0');
    size_t written = 99;
    const bool ok = punycode::DecodeLabel(c.label, out, written);
    EXPECT_EQ(ok, c.text.has_value());
    EXPECT_EQ(out.substr(0, written), c.text.value_or(u""));
  }
}

}  // namespace
