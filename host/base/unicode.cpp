/*
 * Converts text between UTF-8 and UTF-16 and upper-cases UTF-16 without a locale. Both converters
 * copy ASCII runs in bulk, assemble other characters into a code point and hand it to an append
 * helper; malformed input becomes kReplacementChar and conversion carries on. ToUpper maps one
 * unit to exactly one unit, so a folded text keeps its length and a position found in it is valid
 * in the original, which the string search relies on.
 */
#include "host/base/unicode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace host {
namespace {

bool IsContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Above U+FFFF the offset from 0x10000 is split into two 10-bit halves: U+1F600 leaves 0xF600,
// giving D83D DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// The lead byte tells the sequence length and each later byte carries six bits: U+20AC becomes E2
// 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A run of letters that alternate upper, lower; the caller knows on which parity the upper
// letters sit.
bool InPairRun(char16_t c, char16_t first, char16_t last) {
  return c >= first && c <= last;
}

// Greek letters whose upper case lies outside the regular runs.
constexpr std::pair<char16_t, char16_t> kGreekSingles[] = {
    {0x3C2, 0x3A3},  // final sigma
    {0x3AC, 0x386}, {0x3AD, 0x388}, {0x3AE, 0x389}, {0x3AF, 0x38A}, {0x3CC, 0x38C},
    {0x3CD, 0x38E}, {0x3CE, 0x38F}, {0x371, 0x370}, {0x373, 0x372}, {0x377, 0x376},
    {0x37B, 0x3FD}, {0x37C, 0x3FE}, {0x37D, 0x3FF}, {0x3D0, 0x392}, {0x3D1, 0x398},
    {0x3D5, 0x3A6}, {0x3D6, 0x3A0}, {0x3D7, 0x3CF}, {0x3F0, 0x39A}, {0x3F1, 0x3A1},
    {0x3F2, 0x3F9}, {0x3F3, 0x37F}, {0x3F5, 0x395}, {0x3F8, 0x3F7}, {0x3FB, 0x3FA},
};

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      // Mail is mostly ASCII: a run of it is widened in one pass, not a character at a time.
      size_t end = i + 1;
      while (end < n && p[end] < 0x80) ++end;
      const size_t at = out.size();
      out.resize(at + (end - i));
      std::copy(p + i, p + end, out.begin() + static_cast<std::ptrdiff_t>(at));
      i = end;
      continue;
    }
    size_t need;
    char32_t cp;
    // The second byte's range also rules out overlong forms, surrogates and values above
    // U+10FFFF, so that a bad sequence is recognised at its first wrong byte.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms. They, stray
    // continuation bytes and F5 to FF each become one replacement character below.
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      cp = lead & 0x0F;
      // E0 followed by a byte under A0 would encode a value below 0x800, which fits in two bytes.
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacementChar);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      const bool ok = j < n && (k == 0 ? (p[j] >= lo && p[j] <= hi) : IsContinuation(p[j]));
      if (!ok) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (p[j] & 0x3F);
    }
    if (complete) {
      AppendUtf16(out, cp);
    } else {
      out.push_back(kReplacementChar);
    }
    // After a break, j stands on the byte that did not fit, which is then examined as a new lead:
    // E2 82 41 gives one replacement character and then 'A', so valid text after a damaged
    // sequence survives.
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Only a starting size: a unit outside ASCII takes two or three bytes.
  out.reserve(utf16.size());
  const size_t n = utf16.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = utf16[i];
    if (c < 0x80) {
      size_t end = i + 1;
      while (end < n && utf16[end] < 0x80) ++end;
      const size_t at = out.size();
      out.resize(at + (end - i));
      std::copy(utf16.begin() + static_cast<std::ptrdiff_t>(i),
                utf16.begin() + static_cast<std::ptrdiff_t>(end),
                out.begin() + static_cast<std::ptrdiff_t>(at));
      // One short of the run's end, because the loop's own increment adds the last step.
      i = end - 1;
      continue;
    }
    // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = U+1F600, and the extra increment skips the low half. An unpaired half falls to the
    // next branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendUtf8(out, kReplacementChar);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

// Each block returns on its own, and units outside the listed blocks come back unchanged. That
// includes surrogate halves, so characters above U+FFFF keep their case.
char16_t ToUpper(char16_t c) {
  const auto shift = [c](int by) { return static_cast<char16_t>(c + by); };
  const bool odd = (c & 1) != 0;
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? shift(-0x20) : c;

  if (c < 0x100) {
    // F7 is the division sign amid the letters; shifting it would produce the multiplication sign
    // D7.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return shift(-0x20);
    if (c == 0xFF) return 0x178;
    if (c == 0xB5) return 0x39C;  // micro sign folds with Greek mu
    return c;
  }

  if (c < 0x180) {  // Latin Extended-A
    // These two have ASCII capitals, so ignoring case U+017F equals 's'.
    if (c == 0x131) return u'I';
    if (c == 0x17F) return u'S';
    // Capitals are even here, so 0x101 becomes 0x100; in the runs tested next they are odd, so
    // 0x13A becomes 0x139.
    if (InPairRun(c, 0x100, 0x12F) || InPairRun(c, 0x132, 0x137) || InPairRun(c, 0x14A, 0x177))
      return odd ? shift(-1) : c;
    if (InPairRun(c, 0x139, 0x148) || InPairRun(c, 0x179, 0x17E)) return odd ? c : shift(-1);
    return c;
  }

  if (c >= 0x370 && c < 0x400) {  // Greek and Coptic
    // The gap at 0x3C2 is final sigma: the shift would miss its capital, so the table sends it to
    // 0x3A3, the same as ordinary sigma.
    if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return shift(-0x20);
    for (const auto& [lower, upper] : kGreekSingles) {
      if (c == lower) return upper;
    }
    if (InPairRun(c, 0x3D8, 0x3EF)) return odd ? shift(-1) : c;
    return c;
  }

  if (c >= 0x400 && c < 0x530) {  // Cyrillic and its supplement
    if (c >= 0x430 && c <= 0x44F) return shift(-0x20);
    if (c >= 0x450 && c <= 0x45F) return shift(-0x50);
    // Its capital lies just before the 0x4C1 run, not next to it, so the parity rule cannot reach
    // it.
    if (c == 0x4CF) return 0x4C0;
    if (InPairRun(c, 0x460, 0x481) || InPairRun(c, 0x48A, 0x4BF) || InPairRun(c, 0x4D0, 0x52F))
      return odd ? shift(-1) : c;
    if (InPairRun(c, 0x4C1, 0x4CE)) return odd ? c : shift(-1);
    return c;
  }
  return c;
}

std::u16string ToUpper(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = ToUpper(c);
  return out;
}

}  // namespace host
