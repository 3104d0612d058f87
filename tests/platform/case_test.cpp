#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "win32.h"
#include "win32_test_support.h"

using win32_test::Wide;

namespace {

// The single-character form: the character travels in the pointer, whose high bits are zero.
char16_t UpperOf(char16_t c) {
  auto* result = CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)));
  return static_cast<char16_t>(reinterpret_cast<uintptr_t>(result));
}
char16_t LowerOf(char16_t c) {
  auto* result = CharLowerW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)));
  return static_cast<char16_t>(reinterpret_cast<uintptr_t>(result));
}

struct CaseMapping {
  char16_t c;
  char16_t upper;
  char16_t lower;
};

// At least one character from every run of pairs, and the characters between runs that keep
// their form.
const CaseMapping kMappings[] = {
    {u'a', u'A', u'a'},
    {u'Z', u'Z', u'z'},
    {u'5', u'5', u'5'},
    {u'@', u'@', u'@'},
    // Latin-1: the capital of ÿ lives in Latin Extended-A; ß has no single capital; × and ÷
    // sit between the letters.
    {u'é', u'É', u'é'},
    {u'Ø', u'Ø', u'ø'},
    {u'þ', u'Þ', u'þ'},
    {u'ÿ', u'Ÿ', u'ÿ'},
    {u'Ÿ', u'Ÿ', u'ÿ'},
    {u'ß', u'ß', u'ß'},
    {u'×', u'×', u'×'},
    {u'÷', u'÷', u'÷'},
    // Latin Extended-A: pairs on even code points, then on odd ones from Ĺ, then on even ones
    // again from Ŋ; ĸ and ŉ have no partner.
    {u'ą', u'Ą', u'ą'},
    {u'Ĳ', u'Ĳ', u'ĳ'},
    {u'ĸ', u'ĸ', u'ĸ'},
    {u'Ĺ', u'Ĺ', u'ĺ'},
    {u'ł', u'Ł', u'ł'},
    {u'ŉ', u'ŉ', u'ŉ'},
    {u'Ŋ', u'Ŋ', u'ŋ'},
    {u'ő', u'Ő', u'ő'},
    {u'ž', u'Ž', u'ž'},
    // Greek: the tonos capitals have partners at three different distances.
    {u'ω', u'Ω', u'ω'},
    {u'Σ', u'Σ', u'σ'},
    {u'Ά', u'Ά', u'ά'},
    {u'έ', u'Έ', u'έ'},
    {u'Ί', u'Ί', u'ί'},
    {u'ό', u'Ό', u'ό'},
    {u'Ύ', u'Ύ', u'ύ'},
    {u'ώ', u'Ώ', u'ώ'},
    {u'ϊ', u'Ϊ', u'ϊ'},
    {u'ΐ', u'ΐ', u'ΐ'},
    {u'ϣ', u'Ϣ', u'ϣ'},
    {u'Ϸ', u'Ϸ', u'ϸ'},
    {u'ϲ', u'Ϲ', u'ϲ'},
    {u'ϻ', u'Ϻ', u'ϻ'},
    {u'Ͻ', u'Ͻ', u'ͻ'},
    // Cyrillic and its supplement.
    {u'ѐ', u'Ѐ', u'ѐ'},
    {u'Ё', u'Ё', u'ё'},
    {u'ж', u'Ж', u'ж'},
    {u'ђ', u'Ђ', u'ђ'},
    {u'Ѣ', u'Ѣ', u'ѣ'},
    {u'ҁ', u'Ҁ', u'ҁ'},
    {u'Ґ', u'Ґ', u'ґ'},
    {u'Ӂ', u'Ӂ', u'ӂ'},
    {u'ӏ', u'Ӏ', u'ӏ'},
    {u'Ӑ', u'Ӑ', u'ӑ'},
    {u'ԑ', u'Ԑ', u'ԑ'},
    // Outside the cased scripts.
    {u'中', u'中', u'中'},
    {u'€', u'€', u'€'},
};

TEST(CharCase, SingleCharacterFormMapsEachCharacter) {
  for (const CaseMapping& m : kMappings) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(m.c));
    EXPECT_EQ(UpperOf(m.c), m.upper);
    EXPECT_EQ(LowerOf(m.c), m.lower);
  }
}

TEST(CharCase, StringFormConvertsInPlaceUpToTheNull) {
  std::u16string original, upper, lower;
  for (const CaseMapping& m : kMappings) {
    original += m.c;
    upper += m.upper;
    lower += m.lower;
  }
  const std::u16string past_the_null(u"\0aB", 3);  // must stay as it is
  const struct {
    const char* name;
    LPWSTR (*convert)(LPWSTR);
    const std::u16string& expected;
  } cases[] = {{"upper", [](LPWSTR s) { return CharUpperW(s); }, upper},
               {"lower", [](LPWSTR s) { return CharLowerW(s); }, lower}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string text = original + past_the_null;
    EXPECT_EQ(c.convert(Wide(text.data())), Wide(text.data()));
    EXPECT_EQ(text, c.expected + past_the_null);
  }
}

// Properties of any case mapping, checked over every character of the covered scripts: both
// forms agree, and mapping twice changes nothing more.
TEST(CharCase, FormsAgreeAndMappingIsIdempotent) {
  for (char16_t c = 1; c < 0x0530; ++c) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c));
    char16_t text[2] = {c, 0};
    CharUpperW(Wide(text));
    EXPECT_EQ(text[0], UpperOf(c));
    text[0] = c;
    CharLowerW(Wide(text));
    EXPECT_EQ(text[0], LowerOf(c));
    EXPECT_EQ(UpperOf(UpperOf(c)), UpperOf(c));
    EXPECT_EQ(LowerOf(LowerOf(c)), LowerOf(c));
  }
}

}  // namespace
