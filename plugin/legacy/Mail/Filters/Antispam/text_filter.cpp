/*
 * Counts letters and non-ASCII characters word by word, working inside the caller's buffer.
 * FilterText drops a short trailing signature, cuts the rest at delimiters and passes each piece
 * to ProcessWord, which skips addresses and stop words and splits dotted words by calling itself.
 * The buffer is overwritten on the way, so the same text cannot be analysed twice. The stop words
 * are stored by the constructor and only read afterwards.
 */
#include "plugin/legacy/Mail/Filters/Antispam/text_filter.h"

#include <algorithm>
#include <array>
#include <cwctype>

#include "win32.h"

#if !defined(_WIN32)
#include <clocale>
#endif

namespace antispam_impl {
namespace {

// The 73 most common English words.
constexpr std::u16string_view kStopWords[] = {
    u"the",   u"be",    u"of",   u"and",   u"a",    u"in",    u"to",    u"have",  u"it",   u"for",
    u"i",     u"that",  u"you",  u"he",    u"on",   u"with",  u"do",    u"at",    u"by",   u"not",
    u"this",  u"but",   u"from", u"they",  u"his",  u"she",   u"or",    u"which", u"as",   u"we",
    u"an",    u"say",   u"will", u"would", u"can",  u"if",    u"their", u"go",    u"what", u"there",
    u"all",   u"get",   u"her",  u"make",  u"who",  u"out",   u"up",    u"see",   u"know", u"time",
    u"take",  u"them",  u"some", u"could", u"so",   u"him",   u"year",  u"into",  u"its",  u"then",
    u"think", u"my",    u"come", u"than",  u"more", u"about", u"now",   u"last",  u"your", u"me",
    u"no",    u"other", u"give"};

// The dot and the at sign are left out because ProcessWord needs them to recognise addresses and
// to split dotted words.
constexpr std::u16string_view kDelimiters = u" ,:;=()[]/!?\t\r\n\"'";

// Every delimiter is ASCII; a table keeps the per-character test to one load.
constexpr auto kDelimiterTable = [] {
  std::array<bool, 0x80> table{};
  // The table is built at compile time, so a delimiter of 0x80 or above would stop the build
  // instead of writing past the array.
  for (tWCHAR c : kDelimiters) table[c] = true;
  return table;
}();

bool IsDelimiter(tWCHAR c) {
  return c < kDelimiterTable.size() && kDelimiterTable[c];
}

bool IsAsciiLetter(tWCHAR c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsSignatureSeparator(tWCHAR c) {
  return c == u'-' || c == u'=' || c == u'_' || c == u'~';
}

// The C runtime's letter tests. The target's runtime classifies every Unicode letter in any
// locale; glibc does so only under a UTF-8 locale, so POSIX builds classify under C.UTF-8 and
// do not depend on the locale the process happens to run with.
// ASCII answers the same in every locale and is most of what mail holds, so it is answered
// here without a call.
#if defined(_WIN32)
bool IsLetter(tWCHAR c) {
  if (c < 0x80) return IsAsciiLetter(c);
  return std::iswalpha(static_cast<wint_t>(c)) != 0;
}
bool IsLower(tWCHAR c) {
  if (c < 0x80) return c >= u'a' && c <= u'z';
  return std::iswlower(static_cast<wint_t>(c)) != 0;
}
#else
// Made once, on first use, and kept for the life of the process. If C.UTF-8 is missing, the
// environment's locale is tried; if that fails too, the callers use the process locale.
locale_t ClassificationLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  }();
  return locale;
}
bool IsLetter(tWCHAR c) {
  if (c < 0x80) return IsAsciiLetter(c);
  const locale_t l = ClassificationLocale();
  return (l ? iswalpha_l(static_cast<wint_t>(c), l) : std::iswalpha(static_cast<wint_t>(c))) != 0;
}
bool IsLower(tWCHAR c) {
  if (c < 0x80) return c >= u'a' && c <= u'z';
  const locale_t l = ClassificationLocale();
  return (l ? iswlower_l(static_cast<wint_t>(c), l) : std::iswlower(static_cast<wint_t>(c))) != 0;
}
#endif

// The system's mapping of one character (Win32 takes it in place of the pointer).
tWCHAR MapCase(LPWSTR (*map)(LPWSTR), tWCHAR c) {
  return static_cast<tWCHAR>(
      reinterpret_cast<uintptr_t>(map(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
}

LPWSTR Upper(LPWSTR text) {
  return CharUpperW(text);
}
LPWSTR Lower(LPWSTR text) {
  return CharLowerW(text);
}

}  // namespace

CTextFilter::CTextFilter() {
  for (std::u16string_view word : kStopWords) {
    stop_words_.emplace(word);
    // Lets IsStopWord turn down longer words without searching the set; with this list that is any
    // word of more than 5 characters.
    longest_stop_word_ = std::max(longest_stop_word_, word.size());
  }
}

// Scans backwards and judges a line when it meets the line break above it, so a separator on the
// very first line is not found. In "Hello\n--\nBob" (length 12) the scan counts 3 characters for
// Bob, marks the dashes as a separator line, and at the break at index 5 sets the result to 6.
size_t FindSignatureStart(const tWCHAR* text, size_t length) {
  size_t result = length;
  uint32_t line_chars = 0;
  bool separator_line = false;
  uint32_t total = 0;
  uint32_t lines = 0;
  for (size_t i = length; i-- > 1;) {
    const tWCHAR c = text[i];
    if (c == u' ' || c == u'\t') continue;
    if (c == u'\r' || c == u'\n') {
      if (separator_line) {
        // The scan goes on with fresh counters, so a separator further up can still replace this
        // one.
        result = i + 1;
        total = 0;
        lines = 0;
      } else if (line_chars > 0) {
        total += line_chars;
        ++lines;
        if (total > CTextFilter::kMaxSignatureChars || lines > CTextFilter::kMaxSignatureLines)
          break;
      }
      line_chars = 0;
      separator_line = false;
      continue;
    }
    if (IsSignatureSeparator(c)) {
      // Only a line made of separator characters and blanks qualifies: in "--a" the letter is
      // counted first, and in "a--" it clears the flag afterwards.
      if (line_chars == 0) separator_line = true;
      continue;
    }
    separator_line = false;
    ++line_chars;
  }
  return result;
}

// In a mixed word the order matters: "xжук" adds 1, because the scan stops at the first Cyrillic
// letter, while "жукx" adds 3.
void CountNonAscii(const tWCHAR* begin, const tWCHAR* end, uint32_t& non_ascii) {
  bool latin = false;
  bool other = false;
  for (const tWCHAR* p = begin; p != end && !(latin && other); ++p) {
    if (*p > 0x80) {
      ++non_ascii;
      other = true;
    } else if (*p >= 0x42 && *p <= 0x79) {
      latin = true;
    }
  }
}

void CTextFilter::ProcessWord(tWCHAR* begin, tWCHAR* end, TextAnalysis& analysis) const {
  if (begin == end) return;
  tWCHAR* at = nullptr;
  for (tWCHAR* p = begin; p != end; ++p) {
    if (*p == u'@') {
      at = p;
      break;
    }
  }
  tWCHAR* dot = nullptr;
  // Finds the last dot but does not look at the first character, so ".net" stays one word.
  for (tWCHAR* p = end - 1; p > begin; --p) {
    if (*p == u'.') {
      dot = p;
      break;
    }
  }
  if (at && dot && dot > at) return;  // an e-mail address
  if (!at && dot) {
    tWCHAR* piece = begin;
    for (tWCHAR* p = begin; p != end; ++p) {
      if (*p != u'.') continue;
      ProcessWord(piece, p, analysis);
      piece = p + 1;
    }
    ProcessWord(piece, end, analysis);
    return;
  }
  if (IsStopWord(std::u16string_view(begin, static_cast<size_t>(end - begin)))) return;

  uint32_t not_lower = 0;
  // Letters are counted before the squeeze below and non-ASCII characters after it: "Ааа" in
  // Cyrillic adds 3 letters but, folded and squeezed to one character, only 1 non-ASCII character.
  for (const tWCHAR* p = begin; p != end; ++p) {
    if (!IsLetter(*p)) continue;
    ++analysis.Letters;
    if (!IsLower(*p)) ++not_lower;
  }
  // Two or more letters that are not lower case turn the whole word to upper case: "HTML" stays as
  // it is, "Hello" becomes "hello". With one case throughout, the squeeze also joins repeats that
  // differed only in case.
  LPWSTR (*map)(LPWSTR) = not_lower >= 2 ? &Upper : &Lower;
  for (tWCHAR* p = begin; p != end; ++p) *p = MapCase(map, *p);

  tWCHAR* squeezed = begin;
  for (const tWCHAR* p = begin; p != end; ++p)
    if (squeezed == begin || *(squeezed - 1) != *p) *squeezed++ = *p;

  CountNonAscii(begin, squeezed, analysis.NonAscii);
}

void CTextFilter::FilterText(TextAnalysis& analysis) const {
  tWCHAR* text = analysis.Text.get();
  if (!text) return;
  size_t length = std::char_traits<tWCHAR>::length(text);
  const size_t signature = FindSignatureStart(text, length);
  // A block of more than 100 characters is taken for content and stays in. Without a signature the
  // difference is 0 and the existing terminator is written again.
  if (length - signature <= kMaxSignature) {
    text[signature] = 0;
    length = signature;
  }
  tWCHAR* token = text;
  // The loop is bounded by `length`, not by a terminator, because it writes zeros into the text
  // itself. Adjacent delimiters give empty tokens, which ProcessWord ignores.
  for (tWCHAR* p = text; p != text + length; ++p) {
    if (!IsDelimiter(*p)) continue;
    *p = 0;
    ProcessWord(token, p, analysis);
    token = p + 1;
  }
  ProcessWord(token, text + length, analysis);
}

}  // namespace antispam_impl
