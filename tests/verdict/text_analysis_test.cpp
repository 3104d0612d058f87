// Text analysis and the non-Latin check: the signature cut, the words counted, and the check on
// real text through the pipeline.
#include "host/base/unicode.h"
#include "plugin/legacy/Mail/Filters/Antispam/text_filter.h"
#include "tests/verdict/verdict_fixture.h"

namespace verdict_test {
namespace {

using antispam_impl::CTextFilter;
using antispam_impl::TextAnalysis;

std::u16string W(const char* utf8) {
  return host::Utf8ToUtf16(utf8);
}

// Each start is an offset in characters: "Hello\r\n" takes seven, so the dash line after it starts
// at 7, while "Hi\n" puts it at 3. A separator on the very first line does not count, because
// nothing would be left above it.
TEST(SignatureStart, FindsTheTopmostSeparatorWithinFiveLinesAndThreeHundredCharacters) {
  // The two texts stand on either side of the line limit: below the same separator, five content
  // lines still make a signature and six do not.
  const std::u16string six_lines = u"a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n";
  const std::u16string five_lines = u"a\r\nb\r\nc\r\nd\r\ne\r\n";
  struct Case {
    const char* name;
    std::u16string text;
    size_t start;  // npos: none, the length of the text
  };
  // The last two rows do for length what the rows before them do for lines. The line break after
  // the x's is not counted, since 300 of them followed by "\n" still pass and 301 fail.
  const Case cases[] = {
      {"dash line", u"Hello\r\n--\r\nBob\r\n", 7},
      {"dashes with a blank", u"Hello\n- -\nBob", 6},
      {"underscores, tildes, equals", u"Hi\n__~~==\nBob", 3},
      {"two separators: the topmost within reach", u"Hi\n--\nA\n--\nB\n", 3},
      {"no separator", u"Hello\r\nBob\r\n", std::u16string::npos},
      {"separator in the first line", u"--\r\nBob\r\n", std::u16string::npos},
      {"content before the dashes is no separator", u"Hi\na--\nBob", std::u16string::npos},
      {"five content lines below", u"Hi\n--\n" + five_lines, 3},
      {"six content lines below", u"Hi\n--\n" + six_lines, std::u16string::npos},
      {"300 characters below", u"Hi\n--\n" + std::u16string(300, u'x') + u"\n", 3},
      {"301 characters below", u"Hi\n--\n" + std::u16string(301, u'x') + u"\n",
       std::u16string::npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function reports no signature by returning the length of the text, so a caller can cut
    // at the result without a special case. The npos in the table is translated to that length
    // here.
    const size_t expected = c.start == std::u16string::npos ? c.text.size() : c.start;
    EXPECT_EQ(antispam_impl::FindSignatureStart(c.text.data(), c.text.size()), expected);
  }
}

// The count is exact only for words without Latin letters. In a mixed word it stops at the
// character that completes the pair: in "xyz" plus two Cyrillic letters the first Cyrillic one is
// counted and ends the scan, which gives 1.
TEST(CountNonAscii, StopsOnceLatinAndNonAsciiHaveBothBeenSeen) {
  struct Case {
    const char* text;
    uint32_t non_ascii;
  };
  // The rows with "A", "z" and "[" fix the bounds of the Latin range, which leaves out both end
  // letters but takes in the punctuation between "Z" and "a".
  const Case cases[] = {
      {"привет", 6},
      {"xyz\xD0\x96\xD0\xB6", 1},
      {"\xD0\x96x\xD0\xB6", 1},
      {"A\xD0\x96\xD0\xB6", 2},  // "A" is not counted as Latin
      {"z\xD0\x96\xD0\xB6", 2},  // nor is "z"
      {"[\xD0\x96\xD0\xB6", 1},  // but "[" is
      {"\xC2\x80", 0},           // 0x80 itself is not above 0x80
      {"hello", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::u16string word = W(c.text);
    // The function counts into a variable of the caller, so it must start at zero for each word.
    uint32_t counted = 0;
    antispam_impl::CountNonAscii(word.data(), word.data() + word.size(), counted);
    EXPECT_EQ(counted, c.non_ascii);
  }
}

// Letters counts the characters of the words that are left after stop words, e-mail addresses and
// a short signature are dropped. NonAscii is taken from a case-mapped, squeezed form of the same
// words, so the two can differ even for a purely Cyrillic word.
TEST(TextFilter, CountsTheLettersAndNonAsciiCharactersOfTheWords) {
  // From the dashes on there are "-- \r\n" with 5 characters, the four-letter name with its blank,
  // another 5, and then the x's: 91 of them make 101, and 90 make 100. The pair straddles the
  // greatest length at which FilterText cuts a signature.
  const std::string long_signature = "\r\n-- \r\n\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD " +
                                     std::string(91, 'x');  // 101 characters from the dashes
  const std::string short_signature =
      "\r\n-- \r\n\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD " + std::string(90, 'x');  // 100 characters
  struct Case {
    const char* name;
    std::string text;
    uint32_t letters, non_ascii;
  };
  const Case cases[] = {
      {"plain words", "cat dog", 6, 0},
      {"stop words are exact and case-sensitive", "the The THE cat", 9, 0},
      {"delimiters", "a,b:c;d=e(f)g[h]i/j!k?l\tm\r\nn\"o'p", 14, 0},  // "a" and "i" are stop words
      {"e-mail address skipped", "write to bob@example.com", 5, 0},
      {"at-sign without a dot after it", "bob@localhost", 12, 0},
      {"dot before the at-sign", "b.o@b", 3, 0},
      {"dotted word split", "www.example.com", 13, 0},
      {"dots split into stop words", "the.cat.and.dog", 6, 0},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80", 9,
       9},
      {"Cyrillic e-mail", "\xD0\xB8@\xD0\xBF\xD0\xBE.\xD1\x80\xD1\x84 ok", 2, 0},
      {"one Cyrillic letter among Latin", "xyz\xD0\x96stu", 7, 1},
      {"a run of equal letters counts once for non-ASCII", "\xD0\xB6\xD0\xB6\xD0\xB6", 3, 1},
      {"upper-case word squeezed after mapping", "\xD0\x96\xD0\xB6\xD0\x96", 3, 1},
      {"short signature cut", "Hello world" + short_signature, 10, 0},
      {"long signature kept", "Hello world" + long_signature, 10 + 4 + 91, 4},
  };
  const CTextFilter filter;
  // This pins the size of the stop word list; adding or removing a word means changing the number
  // here too.
  EXPECT_EQ(filter.StopWordCount(), 73u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string text = W(c.text.c_str());
    TextAnalysis analysis;
    // make_unique zero-fills the array, so the extra element ends the copied text with a null
    // character.
    analysis.Text = std::make_unique<tWCHAR[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), analysis.Text.get());
    filter.FilterText(analysis);
    EXPECT_EQ(analysis.Letters, c.letters);
    EXPECT_EQ(analysis.NonAscii, c.non_ascii);
  }
}

using NonLatin = VerdictTest;

TEST_F(NonLatin, RealTextAgainstTheUsersThreshold) {
  User().CheckNonLatin = 1;
  User().NonLatinRating = 75;
  struct Case {
    const char* fixture;
    tDWORD level;
    bool fires;
  };
  // The share of non-ASCII letters is compared with the level as a percentage, and reaching the
  // level is enough. 13 of 132 is about 9.8 percent, so the English message fires at 9 but not at
  // 10, and the all-Cyrillic one still fires at exactly 100.
  const Case cases[] = {
      {"verdict/cyrillic.eml", 50, true},
      {"verdict/cyrillic.eml", 100, true},  // every letter is Cyrillic
      {"verdict/english_with_cyrillic.eml", 50, false},
      {"verdict/english_with_cyrillic.eml", 9, true},  // 13 of its 132 letters counted
      {"verdict/english_with_cyrillic.eml", 10, false},
      {"verdict/english_with_cyrillic.eml", 0, true},
  };
  test_support::EngineAnswer own;
  own.own_text = true;
  service->SetDefaultAnswer(own);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fixture << " at " << c.level);
    User().NonLatinLevel = c.level;
    MakeEngine();
    const Outcome run = Check(NewMessage(Fixture(c.fixture)));
    ASSERT_FALSE(run.entries.empty());
    // The check writes its entry of kind 26 even when it does not fire, then with rating 0; the
    // reason stays at its initial -100 in that case.
    EXPECT_EQ(run.entries.back(), (Entry{26, c.fires ? 75 : 0, u""}));
    EXPECT_EQ(run.reason, c.fires ? 26 : -100);
    EXPECT_DOUBLE_EQ(run.rating, c.fires ? 0.75 : 0.0);
    EXPECT_DOUBLE_EQ(run.rate, c.fires ? 0.75 : 0.0);
    EXPECT_EQ(run.level, c.fires ? 1 : 0);
  }
}

// With no letters the share counts as 0, which meets a level of 0. A rating of 95 gives level 2,
// where the 75 of the test above gives only level 1.
TEST_F(NonLatin, ThresholdZeroFiresWithoutAnyText) {
  User().CheckNonLatin = 1;
  User().NonLatinLevel = 0;
  User().NonLatinRating = 95;
  service->SetDefaultAnswer({});  // no parts at all: no text to read
  const Outcome run = Check(NewMessage());
  EXPECT_EQ(run.entries.back(), (Entry{26, 95, u""}));
  EXPECT_EQ(run.level, 2);
  EXPECT_TRUE(Traced("CheckBody: Check for non-latin symbols", 500));
  EXPECT_FALSE(Traced("CZTAntispamFilter.CheckBody => end"));  // a final decision ends the run
}

TEST_F(NonLatin, OnlyTheFirst20480BytesAreAnalysed) {
  User().CheckNonLatin = 1;
  std::string text(20480, 'a');
  // Blanks at 7, 15 and so on up to 20479 make words of seven letters, and the first 20480 bytes
  // end on a word boundary.
  for (size_t i = 7; i < text.size(); i += 8) text[i] = ' ';
  text += " \xD0\x96\xD0\xB6\xD0\x96\xD0\xB6 \xD0\x96\xD0\xB6\xD0\x96\xD0\xB6";
  test_support::EngineAnswer a;
  a.parts = {{0, text}};
  User().NonLatinLevel = 1;
  service->SetDefaultAnswer(a);
  EXPECT_EQ(Check(NewMessage()).entries.back(), (Entry{26, 0, u""}));

  a.parts = {{0, ""}};  // an empty text gives the decoder nothing to convert
  service->SetDefaultAnswer(a);
  // Clearing first makes sure that the conversion error found below comes from this second run.
  host.ClearTraces();
  EXPECT_EQ(Check(NewMessage()).entries.back(), (Entry{26, 0, u""}));
  EXPECT_TRUE(Traced("MultiByteToWideChar conversion error, LastErr = 0x", 300));
}

}  // namespace
}  // namespace verdict_test
