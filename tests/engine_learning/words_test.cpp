/*
 * Checks how a text is cut into words and folded to a common form. A helper runs the reader to its
 * end and collects the words, and tables of cases compare them with the expected lists: first the
 * rules for joiners, digits, currency signs and scripts, then the same rules where a word meets
 * the edge of a 64-byte block. The last test drives the reader by hand to check its position and
 * the lifetime of the views it returns.
 */
#include "services/engine/text/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Words(std::string_view text) {
  // The text in a buffer of its own size, so a read past its end is a memory error.
  std::vector<char> exact(text.begin(), text.end());
  // The reader works on a view, so the buffer has to outlive it. The words are copied out because
  // each view holds just until the next call.
  engine::text::WordReader reader(std::string_view(exact.data(), exact.size()));
  std::vector<std::string> words;
  std::string_view word;
  while (reader.Next(word)) words.emplace_back(word);
  return words;
}

struct Case {
  const char* name;
  std::string_view text;
  std::vector<std::string> words;
};

TEST(WordReader, SplitsAndFoldsWords) {
  const Case cases[] = {
      {"ascii punctuation", "Hello, World!", {"hello", "world"}},
      {"joiners inside words",
       "don't e-mail joe@example.com.",
       {"don't", "e-mail", "joe@example.com"}},
      {"full stop is not a joiner at the end", "end. Next", {"end", "next"}},
      {"dotted abbreviation", "U.S.A. rocks", {"u.s.a", "rocks"}},
      {"joiners at the edges", "--lead and trail-- 'x'", {"lead", "and", "trail", "x"}},
      {"comma joins digits only", "$1,000,000 now, 5, 6", {"$1,000,000", "now", "5", "6"}},
      {"currency needs a digit", "€20 and $ alone $x", {"€20", "and", "alone", "x"}},
      {"letters and digits", "abc123def 2002", {"abc123def", "2002"}},
      {"two joiners in a row split", "a--b x_y 1.5", {"a", "b", "x_y", "1.5"}},
      {"digit groups", "1,2,3 a,1", {"1,2,3", "a", "1"}},
      {"currency after a word", "a$5 a-$5", {"a", "$5", "a", "$5"}},
      {"ascii word then a letter beyond ascii", "cafés CAFÉ naïve", {"cafés", "café", "naïve"}},
      {"full width and sharp s", "ＦＲＥＥ Straße", {"free", "strasse"}},
      {"ligature", "\xEF\xAC\x81nance", {"finance"}},
      {"zero width space inside a word", "fr\u200Bee offer", {"free", "offer"}},
      {"soft hyphen inside a word", "soft\u00ADhyphen", {"softhyphen"}},
      {"case folding, not lowercasing", "ΣΊΣΥΦΟΣ Sísyphos", {"σίσυφοσ", "sísyphos"}},
      {"cyrillic", "ПРИВЕТ мир", {"привет", "мир"}},
      {"umlauts", "Ärger ÜBER", {"ärger", "über"}},
      {"han and kana one per character",
       "日本語テキスト",
       {"日", "本", "語", "テ", "キ", "ス", "ト"}},
      {"thai marks stay with their letter", "สวัสดี", {"ส", "วั", "ส", "ดี"}},
      {"malformed utf-8 separates",
       "abc\xFF"
       "def \xE2\x82",
       {"abc", "def"}},
      {"nothing but separators", " \t\r\n.,;!?", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Words(c.text), c.words);
  }
}

// The reader looks at a text 64 bytes at a time: a word, a capital, a joiner or a byte above
// 0x7F at or across the edge of such a block reads as it does anywhere else.
TEST(WordReader, WordsAcrossItsBlocksOfBytes) {
  // Edges are given as the part after the padding, so the offset of a byte in the text is 60 plus
  // its place in `tail`.
  struct Edge {
    const char* name;
    std::string tail;  // what follows 60 bytes of separators
    std::vector<std::string> words;
  };
  // Four bytes of the tail fit in the first block and the fifth opens the second. In "abc-def" the
  // joiner is the last byte of a block, in "1234,567" the comma is the first of the next, and the
  // two bytes of the accented letter fall on either side.
  const std::string pad(60, ' ');
  const std::string long_word(150, 'x');
  const Edge cases[] = {
      {"a word across the edge", "abcdefgh", {"abcdefgh"}},
      {"a capital past the edge", "abcdEFGH", {"abcdefgh"}},
      {"a joiner at the edge", "abc-def", {"abc-def"}},
      {"a comma between digits at the edge", "1234,567", {"1234,567"}},
      {"a joiner with nothing after it at the end", "abc-", {"abc"}},
      {"a letter above 0x7F past the edge",
       "abc\xC3\xA9"
       "f gh",
       {"abc\xC3\xA9"
        "f",
        "gh"}},
      {"a currency sign at the edge", "ab $500", {"ab", "$500"}},
      {"a word longer than two blocks", long_word + "Y z", {long_word + "y", "z"}},
      {"separators past several blocks", std::string(200, '.') + "end", {"end"}},
  };
  for (const Edge& c : cases) {
    SCOPED_TRACE(c.name);
    // The joined string is a temporary that lives until the end of the full expression, long
    // enough for the helper to copy it.
    EXPECT_EQ(Words(pad + c.tail), c.words);
  }
}

TEST(WordReader, ViewsStayValidUntilTheNextWord) {
  engine::text::WordReader reader("ÄBC DEF");
  std::string_view first;
  ASSERT_TRUE(reader.Next(first));
  EXPECT_EQ(first, "äbc");
  // The position counts bytes of the source text: the first letter takes two, so it stands at 4
  // after three letters.
  EXPECT_EQ(reader.position(), std::string_view("ÄBC").size());
  std::string_view second;
  // The first view is not used after this call, since the next word may overwrite the folded text
  // it points to.
  ASSERT_TRUE(reader.Next(second));
  EXPECT_EQ(second, "def");
  EXPECT_FALSE(reader.Next(second));
}

}  // namespace
