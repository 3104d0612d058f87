// Rule matching: the wildcard matcher on its own and through cAsBwListRule::Matches.
#include <cwctype>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fnmatch.h>
#endif

#include "plugin/records/bw_list_rule.h"
#include "plugin/records/wildcard_match.h"
#include "records_fixture.h"

namespace {

using as::records::WildcardMatch;
using Matching = RecordsTest;

// The matcher as first written: every '*' tries the rest of the pattern from each following
// text position. Exponential in the number of stars, so only for short inputs; the matcher must
// give the same answers.
class ReferenceMatcher {
 public:
  static bool Match(std::u16string_view text, std::u16string_view pattern) {
    return ReferenceMatcher{text, pattern}.From(0, 0);
  }

 private:
  ReferenceMatcher(std::u16string_view text, std::u16string_view pattern)
      : text_(text), pattern_(pattern) {}
  static char16_t At(std::u16string_view s, size_t i) { return i < s.size() ? s[i] : 0; }
  static char16_t Up(char16_t c) {
    return static_cast<char16_t>(std::towupper(static_cast<std::wint_t>(c)));
  }

  bool From(size_t t, size_t p) const {
    const char16_t pc = At(pattern_, p);
    const char16_t tc = At(text_, t);
    switch (pc) {
      case 0:
        return tc == 0;
      case u'*':
        if (At(pattern_, p + 1) == 0) return true;
        for (size_t k = t; At(text_, k) != 0; ++k)
          if (From(k, p + 1)) return true;
        return false;
      case u'?':
        return tc != 0 && From(t + 1, p + 1);
      case u'\\': {
        const char16_t literal = At(pattern_, p + 1);
        return literal != 0 && tc != 0 && Up(literal) == Up(tc) && From(t + 1, p + 2);
      }
      case u'[':
        return Set(t, p);
      default:
        return tc != 0 && Up(pc) == Up(tc) && From(t + 1, p + 1);
    }
  }

  bool Set(size_t t, size_t p) const {
    const char16_t tc = At(text_, t);
    size_t i = p + 1;
    const bool negated = At(pattern_, i) == u'!';
    if (negated) ++i;
    bool found = false;
    char16_t before = 0x7FFF;
    for (;;) {
      char16_t m = At(pattern_, i);
      if (m == 0) return false;
      if (m == u']') break;
      if (m == u'-' && At(pattern_, i + 1) != u']') {
        char16_t last = At(pattern_, i + 1);
        i += 2;
        if (last == u'\\') last = At(pattern_, i++);
        if (last == 0) return false;
        found = found || (Up(before) <= Up(tc) && Up(tc) <= Up(last));
        before = 0x7FFF;
        continue;
      }
      if (m == u'\\') {
        m = At(pattern_, ++i);
        if (m == 0) return false;
      }
      ++i;
      found = found || Up(m) == Up(tc);
      before = m;
    }
    const bool ok = negated ? tc != 0 && !found : found;
    return ok && From(t + 1, i + 1);
  }

  std::u16string_view text_, pattern_;
};

// Every string of up to `max_length` characters over `alphabet`.
std::vector<std::u16string> AllStrings(std::u16string_view alphabet, size_t max_length) {
  std::vector<std::u16string> out = {u""};
  for (size_t begin = 0, length = 0; length < max_length; ++length) {
    const size_t end = out.size();
    for (size_t i = begin; i < end; ++i)
      for (char16_t c : alphabet) out.push_back(out[i] + c);
    begin = end;
  }
  return out;
}

// A fixed sequence of numbers, the same on every target.
class Sequence {
 public:
  uint32_t Next(uint32_t bound) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) % bound;
  }

 private:
  uint32_t state_ = 20240601u;
};

bool RulesMatch(const std::u16string& text, const std::u16string& pattern) {
  const cAsBwListRule text_rule(text.c_str());
  const cAsBwListRule pattern_rule(pattern.c_str());
  return text_rule.Matches(pattern_rule);
}

TEST_F(Matching, RulesMatchByTheirPatterns) {
  struct Case {
    std::u16string text, pattern;
    bool expected;
  };
  const Case cases[] = {
      {u"john@example.com", u"*@example.com", true},
      {u"JOHN@Example.COM", u"*@EXAMPLE.com", true},
      {u"john@example.org", u"*@example.com", false},
      {u"  john@example.com\t", u" *@example.com ", true},  // the host trims rules first
      {u"ac", u"a?c", false},
      {u"abc", u"a?c", true},
      {u"cx", u"[!ab]x", true},
      {u"ax", u"[!ab]x", false},
      {u"x", u"[!ab]x", false},
      {u"b", u"[a-c]", true},
      {u"B", u"[a-c]", true},
      {u"d", u"[a-c]", false},
      {u"abc\\", u"abc\\", false},  // a lone backslash at the end matches nothing
      {u"abc", u"abc\\", false},
      {u"a*b", u"a\\*b", true},
      {u"axb", u"a\\*b", false},
      {u"]", u"[\\]]", true},
      {u"-", u"[a-]", true},
      {u"m", u"[-z]", false},  // a range without its first character is empty
      {u"a", u"[ab", false},   // a set that never closes
      {u"a", u"a*", true},
      {u"a", u"a**", false},  // a '*' followed by more pattern needs a character
      {u"ab", u"a*b*", true},
      {u"", u"*", true},
      {u"", u"?", false},
      {u"", u"", true},
      {u"a", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern " << testing::PrintToString(c.pattern) << ", text "
                                    << testing::PrintToString(c.text));
    EXPECT_EQ(RulesMatch(c.text, c.pattern), c.expected);
  }

  const cAsBwListRule on(u"a@b.c");
  cAsBwListRule off(u"a@b.c");
  off.Enabled = 0;
  EXPECT_FALSE(on.Matches(off));
  EXPECT_FALSE(off.Matches(on));
  EXPECT_TRUE(off.Matches(off));
}

TEST_F(Matching, GivesTheAnswersOfTheMatcherAsFirstWritten) {
  // Every short pattern over the syntax's own characters, against every short text.
  const std::vector<std::u16string> patterns = AllStrings(u"aB*?[]!-\\", 4);
  const std::vector<std::u16string> texts = AllStrings(u"ab-]", 3);
  size_t matched = 0;
  for (const std::u16string& pattern : patterns) {
    for (const std::u16string& text : texts) {
      const bool expected = ReferenceMatcher::Match(text, pattern);
      matched += expected;
      if (WildcardMatch(text, pattern) != expected) {
        ADD_FAILURE() << "pattern " << testing::PrintToString(pattern) << ", text "
                      << testing::PrintToString(text) << ": expected " << expected;
      }
    }
  }
  EXPECT_GT(matched, 1000u);  // the table is not one-sided

  // Longer ones, built from whole elements, with a few stars.
  const std::u16string elements[] = {u"a", u"b", u"?", u"*", u"[ab]", u"[!a]", u"[a-b]", u"\\a"};
  Sequence random;
  for (int i = 0; i < 20000; ++i) {
    std::u16string pattern, text;
    int stars = 0;
    for (uint32_t n = random.Next(8); n > 0; --n) {
      const std::u16string& e = elements[random.Next(std::size(elements))];
      if (e == u"*" && ++stars > 3) continue;
      pattern += e;
    }
    for (uint32_t n = random.Next(12); n > 0; --n) text += u"abA"[random.Next(3)];
    ASSERT_EQ(WildcardMatch(text, pattern), ReferenceMatcher::Match(text, pattern))
        << "pattern " << testing::PrintToString(pattern) << ", text "
        << testing::PrintToString(text);
  }
}

// Texts and patterns long enough for the matcher's block-wise paths (eight characters at a
// time through plain runs and through the search behind a '*'), with characters that stop
// them (above ASCII, whose upper case may be ASCII; a 0 inside the text; syntax), against the
// matcher as first written.
TEST_F(Matching, LongTextsGiveTheAnswersOfTheMatcherAsFirstWritten) {
  const std::u16string text_pieces[] = {
      u"john.smith", u"@", u"example", u".com",   u"AB",
      u"ab",         u"x", u"\u0131",  u"\u017f", u"\u00e9",
      u"\u00c9",     u"S", u"i",       u"I",      std::u16string(1, u'\0')};
  const std::u16string pattern_pieces[] = {u"*",     u"@example.com", u"john.smith", u"?",
                                           u"[a-z]", u"ab",           u"\\*",        u"s",
                                           u"I",     u"\u00e9",       u"x",          u"*@"};
  Sequence random;
  size_t matched = 0;
  for (int i = 0; i < 20000; ++i) {
    std::u16string text, pattern;
    for (uint32_t n = 1 + random.Next(12); n > 0; --n)
      text += text_pieces[random.Next(std::size(text_pieces))];
    int stars = 0;
    for (uint32_t n = 1 + random.Next(6); n > 0; --n) {
      const std::u16string& piece = pattern_pieces[random.Next(std::size(pattern_pieces))];
      if (piece.find(u'*') != std::u16string::npos && piece != u"\\*" && ++stars > 3) continue;
      pattern += piece;
    }
    // Now and then the text itself as the pattern, in another case, so that long runs match,
    // or with one character changed, so that they nearly do.
    if (random.Next(3) == 0) {
      pattern.clear();
      for (char16_t c : text) pattern += c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
      if (random.Next(2) == 0) pattern[random.Next(static_cast<uint32_t>(pattern.size()))] = u'q';
      if (random.Next(2) == 0) {
        const size_t at = random.Next(static_cast<uint32_t>(pattern.size()) + 1);
        pattern = pattern.substr(0, at) + u"*" + pattern.substr(at);
      }
    }
    const bool expected = ReferenceMatcher::Match(text, pattern);
    matched += expected;
    ASSERT_EQ(WildcardMatch(text, pattern), expected)
        << "pattern " << testing::PrintToString(pattern) << ", text "
        << testing::PrintToString(text);
  }
  EXPECT_GT(matched, 1000u);
}

// A message text against a pattern with many stars: as first written this took time
// exponential in the number of stars; it must simply finish, with the right answer.
TEST_F(Matching, ManyStarsAgainstALongTextFinish) {
  std::u16string pattern;
  for (int i = 0; i < 40; ++i) pattern += u"*a";
  pattern += u"*b";
  const std::u16string text(5000, u'a');
  EXPECT_FALSE(WildcardMatch(text, pattern));
  EXPECT_TRUE(WildcardMatch(text + u"b", pattern));
  EXPECT_FALSE(RulesMatch(text, pattern));
  EXPECT_FALSE(WildcardMatch(text, u"*[!a]*a*a*a*a*a*a*a*a*a*a*a*a*?"));
}

#ifndef _WIN32
// Where the two syntaxes agree (letters, '*', '?', sets, negated sets, ranges, no '\' and no
// two stars in a row: a run of stars at the end of the text is where they part), the matcher
// answers as the C library's fnmatch without regard to case.
TEST_F(Matching, AgreesWithTheCLibraryOnTheSyntaxBothShare) {
  const std::string elements[] = {"a",    "b",    "C",     "?",     "*",
                                  "[ab]", "[!a]", "[a-c]", "[B-D]", "[!b-c]"};
  std::vector<std::string> patterns = {""};
  for (size_t begin = 0, length = 0; length < 3; ++length) {
    const size_t end = patterns.size();
    for (size_t i = begin; i < end; ++i) {
      for (const std::string& e : elements) {
        const std::string& p = patterns[i];
        if (e == "*" && !p.empty() && p.back() == '*') continue;
        patterns.push_back(p + e);
      }
    }
    begin = end;
  }
  const std::vector<std::u16string> texts = AllStrings(u"abCx", 4);
  size_t matched = 0;
  for (const std::string& pattern : patterns) {
    const std::u16string wide(pattern.begin(), pattern.end());
    for (const std::u16string& text : texts) {
      const std::string narrow(text.begin(), text.end());
      const bool expected = fnmatch(pattern.c_str(), narrow.c_str(), FNM_CASEFOLD) == 0;
      matched += expected;
      if (WildcardMatch(text, wide) != expected) {
        ADD_FAILURE() << "pattern \"" << pattern << "\", text \"" << narrow << "\": fnmatch says "
                      << expected;
      }
    }
  }
  EXPECT_GT(matched, 10000u);
}
#endif

}  // namespace
