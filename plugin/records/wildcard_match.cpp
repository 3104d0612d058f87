#include "plugin/records/wildcard_match.h"

#include <cstddef>
#include <cwctype>
#include <memory>
#include <new>

namespace as::records {
namespace {

constexpr size_t kNoMatch = static_cast<size_t>(-1);
// Where a range whose first character is missing ("[-z]", or a '-' right after another range)
// starts: above every letter, so such a range is empty for ordinary text.
constexpr char16_t kMissingRangeStart = 0x7FFF;

char16_t Upper(char16_t c) {
  return static_cast<char16_t>(std::towupper(static_cast<std::wint_t>(c)));
}

// A string read the way the matcher reads it: 0 at and past the end, each character also
// upper-cased. The upper-cased characters are worked out once, not at every comparison (a
// '*' compares the same characters again at every text position it tries): into an inline
// buffer for the usual short address, into a heap block for longer text, and, should that
// block not be had, at each reading.
class Reader {
 public:
  explicit Reader(std::u16string_view s) : s_(s) {
    char16_t* upper = inline_;
    if (s.size() > kInlineSize) {
      heap_.reset(new (std::nothrow) char16_t[s.size()]);
      upper = heap_.get();
    }
    if (!upper) return;
    for (size_t i = 0; i < s.size(); ++i) upper[i] = Upper(s[i]);
    upper_ = upper;
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  char16_t operator[](size_t i) const { return i < s_.size() ? s_[i] : char16_t{0}; }
  char16_t Up(size_t i) const {
    if (i >= s_.size()) return 0;
    return upper_ ? upper_[i] : Upper(s_[i]);
  }

 private:
  static constexpr size_t kInlineSize = 128;

  std::u16string_view s_;
  const char16_t* upper_ = nullptr;
  std::unique_ptr<char16_t[]> heap_;
  char16_t inline_[kInlineSize];
};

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
size_t MatchSet(const Reader& pattern, size_t p, TextChar tc) {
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
      const char16_t first = have_start ? range_start : Upper(kMissingRangeStart);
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
size_t MatchElement(const Reader& pattern, size_t p, TextChar tc) {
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
bool WildcardMatch(std::u16string_view text_view, std::u16string_view pattern_view) {
  const Reader text(text_view);
  const Reader pattern(pattern_view);
  size_t p = 0;
  size_t t = 0;
  size_t star = kNoMatch;  // position of the last '*' passed
  size_t star_text = 0;    // the text position its rest is being tried at
  for (;;) {
    const char16_t pc = pattern[p];
    if (pc == u'*') {
      if (pattern[p + 1] == 0) return true;
      if (text[t] == 0) return false;
      star = p++;
      star_text = t;
      continue;
    }
    if (pc == 0) {
      if (text[t] == 0) return true;
    } else if (const size_t next = MatchElement(pattern, p, {text[t], text.Up(t)});
               next != kNoMatch) {
      p = next;
      ++t;
      continue;
    }
    if (star == kNoMatch) return false;
    if (text[++star_text] == 0) return false;
    p = star + 1;
    t = star_text;
  }
}

}  // namespace as::records
