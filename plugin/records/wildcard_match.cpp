#include "plugin/records/wildcard_match.h"

#include <algorithm>
#include <cstddef>
#include <cwctype>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace as::records {
namespace {

constexpr size_t kNoMatch = static_cast<size_t>(-1);
// Where a range whose first character is missing ("[-z]", or a '-' right after another range)
// starts: above every letter, so such a range is empty for ordinary text.
constexpr char16_t kMissingRangeStart = 0x7FFF;

char16_t LibraryUpper(char16_t c) {
  return static_cast<char16_t>(std::towupper(static_cast<std::wint_t>(c)));
}

constexpr char16_t PlainAsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

// The same as a table: a look-up costs no branch, and whether a character is a lower-case
// letter is as good as random to the processor's guesses.
struct AsciiUpperTable {
  char16_t upper[0x80];
};
constexpr AsciiUpperTable kAsciiUpper = [] {
  AsciiUpperTable table{};
  for (char16_t c = 0; c < 0x80; ++c) table.upper[c] = PlainAsciiUpper(c);
  return table;
}();

// Whether the C library's upper-casing maps every ASCII character as the C locale does. Most
// locales do; one that does not (a Turkish one maps 'i' to a dotted capital) gets every
// character through the library. Looked at once, at the first match: the filter sets the
// process's locale when it starts, before any rule is matched.
bool LocaleMapsAsciiPlainly() {
  static const bool plain = [] {
    for (char16_t c = 0; c < 0x80; ++c) {
      if (LibraryUpper(c) != PlainAsciiUpper(c)) return false;
    }
    return true;
  }();
  return plain;
}

// The library's upper-casing, answered without a library call for ASCII where that is exact.
class UpperCase {
 public:
  UpperCase() : ascii_plain_(LocaleMapsAsciiPlainly()) {}
  bool ascii_plain() const { return ascii_plain_; }
  char16_t operator()(char16_t c) const {
    return c < 0x80 && ascii_plain_ ? kAsciiUpper.upper[c] : LibraryUpper(c);
  }

 private:
  bool ascii_plain_;
};

#if defined(__SSE2__)
// Eight copies of `c`. (Built in registers: a compiler that goes through memory for
// _mm_set1_epi16 stalls on reading a wide value just written narrow.)
inline __m128i Broadcast(char16_t c) {
  const __m128i one = _mm_cvtsi32_si128(c);
  return _mm_shuffle_epi32(_mm_shufflelo_epi16(one, 0), 0);
}

// Eight pattern characters against eight text characters: 1 when they are all plain ASCII and
// equal upper-cased, 0 when they are all plain ASCII and some differ, -1 when any pattern
// character is not plain (above ASCII, or syntax) or any text character is above ASCII or 0.
// Only where the locale upper-cases ASCII as the C locale does.
inline int PlainAsciiBlock(const char16_t* pattern, const char16_t* text) {
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i zero = _mm_setzero_si128();
  const __m128i above_ascii = Broadcast(0xFF80);
  // Lanes where both characters are ASCII hold all ones.
  const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(p, t), above_ascii), zero);
  __m128i special = _mm_or_si128(_mm_cmpeq_epi16(p, zero), _mm_cmpeq_epi16(t, zero));
  for (char16_t c : {u'*', u'?', u'[', u'\\'})
    special = _mm_or_si128(special, _mm_cmpeq_epi16(p, Broadcast(c)));
  if (_mm_movemask_epi8(ascii) != 0xFFFF || _mm_movemask_epi8(special) != 0) return -1;
  // All lanes are ASCII now, so the signed comparisons are safe.
  const auto upper = [](__m128i v) {
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi16(v, Broadcast(u'a' - 1)),
                                        _mm_cmplt_epi16(v, Broadcast(u'z' + 1)));
    return _mm_sub_epi16(v, _mm_and_si128(lower, Broadcast(u'a' - u'A')));
  };
  return _mm_movemask_epi8(_mm_cmpeq_epi16(upper(p), upper(t))) == 0xFFFF ? 1 : 0;
}
#endif

// A string read the way the matcher reads it: 0 at and past the end, and each character also
// upper-cased, as it is read (a copy made first would cost more than the few comparisons a
// typical rule makes).
class Text {
 public:
  Text(std::u16string_view s, const UpperCase& upper) : s_(s), upper_(upper) {}

  char16_t operator[](size_t i) const { return i < s_.size() ? s_[i] : char16_t{0}; }
  char16_t Up(size_t i) const { return upper_((*this)[i]); }
  const UpperCase& upper() const { return upper_; }
  const char16_t* data() const { return s_.data(); }
  size_t size() const { return s_.size(); }

  // The first position from `from` on that holds a character whose upper case is `target`
  // (not 0), or the position of the first 0 (the end, or a 0 inside the string) if none does.
  size_t FindUpper(size_t from, char16_t target) const {
    const size_t n = s_.size();
    const char16_t* s = s_.data();
    if (upper_.ascii_plain() && target < 0x80) {
      // ASCII characters match only as the target or its lower-case letter; only the others
      // need the library.
      const char16_t lower =
          target >= u'A' && target <= u'Z' ? static_cast<char16_t>(target + (u'a' - u'A')) : target;
#if defined(__SSE2__)
      // Eight characters at a time: a block that holds neither of the two, nor a 0, nor a
      // character above ASCII, holds no such position. Not for a restart that finds its
      // character at once, the usual case.
      if (from + 8 <= n && s[from] != target && s[from] != lower) {
        const __m128i want = Broadcast(target);
        const __m128i want_lower = Broadcast(lower);
        const __m128i zero = _mm_setzero_si128();
        const __m128i above_ascii = Broadcast(0xFF80);
        for (; from + 8 <= n; from += 8) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
          const __m128i found =
              _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, want), _mm_cmpeq_epi16(v, want_lower)),
                           _mm_cmpeq_epi16(v, zero));
          const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, above_ascii), zero);
          if (_mm_movemask_epi8(found) != 0 || _mm_movemask_epi8(ascii) != 0xFFFF) break;
        }
      }
#endif
      for (; from < n; ++from) {
        const char16_t c = s[from];
        if (c == target || c == lower || c == 0) return from;
        if (c >= 0x80 && LibraryUpper(c) == target) return from;
      }
      return n;
    }
    for (; from < n; ++from) {
      const char16_t c = s[from];
      if (c == 0 || upper_(c) == target) return from;
    }
    return n;
  }

 private:
  std::u16string_view s_;
  const UpperCase& upper_;
};

// The characters that are not plain pattern characters: the end, and the elements of their
// own ('*', '?', '[' and '\\'). Looked up in a table, for the reason given for kAsciiUpper.
struct SyntaxTable {
  bool syntax[0x80];
};
constexpr SyntaxTable kSyntax = [] {
  SyntaxTable table{};
  for (char16_t c : {u'\0', u'*', u'?', u'[', u'\\'}) table.syntax[c] = true;
  return table;
}();

constexpr bool IsSyntax(char16_t c) {
  return c < 0x80 && kSyntax.syntax[c];
}

// The run of plain characters at `p` (which holds one) against the text at `t`: true, with
// both positions moved behind the run, when every one equals its text character upper-cased;
// false, with the positions somewhere inside the run, when one does not.
bool PlainRun(const Text& pattern, size_t& p, const Text& text, size_t& t) {
  const UpperCase& upper = text.upper();
  // Where both strings still have characters, read them without bounds checks.
  const size_t both = std::min(pattern.size() - p, text.size() - t);
  const char16_t* ps = pattern.data() + p;
  const char16_t* ts = text.data() + t;
  size_t i = 0;
#if defined(__SSE2__)
  // Eight at a time while both hold plain ASCII: upper-cased alike or not, all eight at once.
  if (upper.ascii_plain()) {
    for (; i + 8 <= both; i += 8) {
      const int eight = PlainAsciiBlock(ps + i, ts + i);
      if (eight < 0) break;  // something else than plain ASCII: one by one from here
      if (eight == 0) return false;
    }
  }
#endif
  for (; i < both; ++i) {
    const char16_t pc = ps[i];
    if (IsSyntax(pc)) break;
    const char16_t tc = ts[i];
    if (tc == 0 || upper(tc) != upper(pc)) {
      p += i;
      t += i;
      return false;
    }
  }
  p += i;
  t += i;
  // The end of either string (read as 0), or a syntax character, ended the loop above.
  for (char16_t pc; !IsSyntax(pc = pattern[p]); ++p, ++t) {
    const char16_t tc = text[t];
    if (tc == 0 || upper(tc) != upper(pc)) return false;
  }
  return true;
}

// A text character: as it is, and upper-cased.
struct TextChar {
  char16_t raw;
  char16_t upper;
};

// The set that starts with the '[' at `p`, against the text character `tc`: the position
// behind its ']' when it matches, else kNoMatch (also for a set that never closes).
//
// A '-' forms a range from the single member before it (or kMissingRangeStart when there is
// none) to the character after it, which may be '\'-escaped; a '-' just before the closing ']'
// is an ordinary member.
size_t MatchSet(const Text& pattern, size_t p, TextChar tc) {
  size_t i = p + 1;
  const bool negated = pattern[i] == u'!';
  if (negated) ++i;
  bool found = false;
  bool have_start = false;
  char16_t range_start = 0;  // upper-cased, when have_start
  for (;;) {
    const char16_t member = pattern[i];
    if (member == 0) return kNoMatch;
    if (member == u']') break;
    if (member == u'-' && pattern[i + 1] != u']') {
      size_t last = i + 1;
      if (pattern[last] == u'\\') ++last;
      if (pattern[last] == 0) return kNoMatch;
      const char16_t first = have_start ? range_start : LibraryUpper(kMissingRangeStart);
      if (first <= tc.upper && tc.upper <= pattern.Up(last)) found = true;
      have_start = false;
      i = last + 1;
      continue;
    }
    size_t at = i;
    if (member == u'\\') {
      at = i + 1;
      if (pattern[at] == 0) return kNoMatch;
    }
    if (pattern.Up(at) == tc.upper) found = true;
    range_start = pattern.Up(at);
    have_start = true;
    i = at + 1;
  }
  const bool matched = negated ? tc.raw != 0 && !found : found;
  return matched ? i + 1 : kNoMatch;
}

// The single-character element at `p` (anything but '*' and the end) against the text
// character `tc`: the position of the next element, or kNoMatch. Every such element needs a
// text character that is not 0 and consumes exactly one.
size_t MatchElement(const Text& pattern, size_t p, TextChar tc) {
  switch (pattern[p]) {
    case u'?':
      return tc.raw != 0 ? p + 1 : kNoMatch;
    case u'[':
      return MatchSet(pattern, p, tc);
    case u'\\':
      if (pattern[p + 1] == 0) return kNoMatch;
      return tc.raw != 0 && pattern.Up(p + 1) == tc.upper ? p + 2 : kNoMatch;
    default:
      return tc.raw != 0 && pattern.Up(p) == tc.upper ? p + 1 : kNoMatch;
  }
}

}  // namespace

// The rule matcher used to be the textbook recursion: at every '*' it tried the rest of the
// pattern from each following text position in turn. With several stars that retries the same
// (pattern, text) positions over and over, and a message text against a pattern such as
// "*a*a*a*a*b" took time exponential in the number of stars. It now keeps only the most recent
// '*' and, on a mismatch, restarts the rest of the pattern one text position further on. The
// answers are the same:
//
// - Every element other than '*' either fails whatever the text, or matches exactly one text
//   character that is not 0. So the stars cut the pattern into segments of fixed length, and
//   the pattern matches when the first segment matches at the start, each later one matches at
//   some position at or after the end of the one before, and the last one ends at the end of
//   the text (unless a final '*' takes the rest).
// - Placing each segment at its leftmost possible position never loses a match: any match
//   places it at the same position or further right, and starting the later segments earlier
//   leaves them at least the same text. So once a later '*' is reached, the earlier stars never
//   need to move again.
// - The rules that a '*' followed by more pattern tries only positions that hold a character,
//   and that a final '*' matches everything, are kept as they were: a '*' reached at the end of
//   the text, or restarted past it, fails.
//
// Each restart advances the remembered text position, which never moves back, so there are at
// most (text length) restarts of at most (pattern length) steps each.
//
// A '*' followed by a plain character restarts only at text positions that hold that character
// (upper-cased alike): at any other position the restart would fail on its first element.
bool WildcardMatch(std::u16string_view text_view, std::u16string_view pattern_view) {
  const UpperCase upper;
  const Text text(text_view, upper);
  const Text pattern(pattern_view, upper);
  size_t p = 0;
  size_t t = 0;
  size_t star = kNoMatch;  // position of the last '*' passed
  size_t star_text = 0;    // the text position its rest is being tried at
  char16_t star_next = 0;  // the plain character behind that '*', upper-cased; 0 for none
  // The first text position from `from` on where the rest behind the '*' may start.
  const auto next_start = [&](size_t from) {
    return star_next == 0 ? from : text.FindUpper(from, star_next);
  };
  for (;;) {
    const char16_t pc = pattern[p];
    if (!IsSyntax(pc)) {
      // A run of plain characters, the most common elements, each equal to its text character
      // upper-cased. (Testing for equality as they stand first would cost more than it saves:
      // text and rules differ in case at random, and every guess the processor gets wrong
      // costs more than the upper-casing.)
      if (PlainRun(pattern, p, text, t)) continue;
    } else if (pc == u'*') {
      if (pattern[p + 1] == 0) return true;
      if (text[t] == 0) return false;
      star = p++;
      const char16_t after = pattern[p];
      star_next = IsSyntax(after) ? char16_t{0} : upper(after);
      star_text = next_start(t);
      if (text[star_text] == 0) return false;
      t = star_text;
      continue;
    } else if (pc == 0) {
      if (text[t] == 0) return true;
    } else if (const size_t next = MatchElement(pattern, p, {text[t], text.Up(t)});
               next != kNoMatch) {
      p = next;
      ++t;
      continue;
    }
    if (star == kNoMatch) return false;
    if (text[star_text + 1] == 0) return false;
    star_text = next_start(star_text + 1);
    if (text[star_text] == 0) return false;
    p = star + 1;
    t = star_text;
  }
}

}  // namespace as::records
