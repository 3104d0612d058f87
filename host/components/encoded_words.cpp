/*
 * Converts header text in both directions between raw bytes and UTF-16. Reading scans for encoded
 * words, decodes each to bytes and gathers neighbours of one charset in a WordRun, which converts
 * them together when something else follows; text between words goes through as UTF-8. Writing
 * first tries to fold the value as plain ASCII and otherwise cuts its UTF-8 form into encoded
 * words, one per line. The order of output while reading depends on flushing the open run before
 * any later text is appended.
 */
#include "host/components/encoded_words.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "host/base/unicode.h"
#include "host/components/ascii.h"
#include "host/components/charset.h"

namespace host {
namespace {

// Longer charset names than this are not taken for one: the search for the "?" after it must
// not run through a whole header.
constexpr size_t kMaxCharsetLength = 64;

// The views point into the raw header text, so a word is usable only as long as that text lives.
struct EncodedWord {
  size_t end = 0;  // one past the closing "?="
  std::string_view charset;
  char encoding = 0;
  std::string_view text;
};

// The structure "=?charset?x?text?=" at `at`, where `raw` has "=?"; the text holds no blank,
// control character or "?".
std::optional<EncodedWord> FindEncodedWord(std::string_view raw, size_t at) {
  // Bytes from 0x80 up fail this test whether char is signed (negative, so below ' ') or unsigned
  // (not below 127).
  auto visible = [](char c) { return c > ' ' && c < 127; };
  size_t i = at + 2;
  const size_t charset_begin = i;
  while (i < raw.size() && raw[i] != '?' && visible(raw[i])) ++i;
  // Checking i + 2 against the size first keeps the reads of the encoding letter and the "?" after
  // it in range.
  if (i == charset_begin || i - charset_begin > kMaxCharsetLength || i + 2 >= raw.size() ||
      raw[i] != '?' || raw[i + 2] != '?')
    return std::nullopt;
  EncodedWord word;
  word.charset = raw.substr(charset_begin, i - charset_begin);
  word.encoding = raw[i + 1];
  const size_t text_begin = i + 3;
  i = text_begin;
  while (i < raw.size() && raw[i] != '?' && visible(raw[i])) ++i;
  if (i + 1 >= raw.size() || raw[i] != '?' || raw[i + 1] != '=') return std::nullopt;
  word.text = raw.substr(text_begin, i - text_begin);
  word.end = i + 2;
  return word;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Padding is optional, but nothing may follow it.
std::optional<std::string> DecodeB(std::string_view text) {
  size_t data = text.size();
  while (data > 0 && text[data - 1] == '=') --data;
  // Four characters carry three bytes, so one left over would hold 6 bits, less than a byte.
  // "TWE=" has data = 3: 18 bits give two bytes, and the last 2 bits are dropped.
  if (text.size() - data > 2 || data % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < data; ++i) {
    const int v = Base64Value(text[i]);
    if (v < 0) return std::nullopt;
    // Old bits shifted out at the top are harmless: at most 12 bits are pending here, and whatever
    // lies above them has already been written.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Stricter than it is for other characters, an "=" without two hex digits rejects the whole word,
// so the caller keeps it as literal text rather than half decoded.
std::optional<std::string> DecodeQ(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out.push_back(' ');
    } else if (text[i] == '=') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = ascii::HexValue(text[i + 1]);
      const int lo = ascii::HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> DecodeWordText(const EncodedWord& word) {
  if (word.encoding == 'B' || word.encoding == 'b') return DecodeB(word.text);
  if (word.encoding == 'Q' || word.encoding == 'q') return DecodeQ(word.text);
  return std::nullopt;
}

bool AllWhitespace(std::string_view s) {
  for (char c : s)
    if (!ascii::IsBlank(c) && c != '\r' && c != '\n') return false;
  return true;
}

// Decoded words waiting to be converted: adjacent words of one charset.
class WordRun {
 public:
  // Holds a reference to the caller's output and appends to it only in Flush. The caller must
  // therefore flush before it appends later text itself, or the text would overtake the waiting
  // words.
  explicit WordRun(std::u16string& out) : out_(out) {}

  bool Open() const { return open_; }
  bool Continues(std::string_view charset) const {
    return open_ && ascii::EqualNoCase(charset, charset_);
  }
  void Start(std::string_view raw_text, std::string_view charset, std::string bytes) {
    open_ = true;
    raw_ = std::string(raw_text);
    charset_ = std::string(charset);
    bytes_ = std::move(bytes);
  }
  void Add(std::string_view raw_text, const std::string& bytes) {
    raw_ += raw_text;
    bytes_ += bytes;
  }
  void Flush() {
    if (!open_) return;
    std::optional<std::u16string> text = DecodeCharset(charset_, bytes_);
    // PlatformCodePage accepted the charset before the run began, yet the conversion of these
    // bytes can still fail; then the words appear as they were written.
    out_ += text ? *text : Utf8ToUtf16(raw_);
    open_ = false;
  }

 private:
  std::u16string& out_;
  bool open_ = false;
  std::string raw_;  // the words as written, should the conversion fail after all
  std::string charset_;
  std::string bytes_;
};

// ---- writing -----------------------------------------------------------------------------

constexpr std::string_view kWordPrefixQ = "=?UTF-8?Q?";
constexpr std::string_view kWordPrefixB = "=?UTF-8?B?";
constexpr std::string_view kWordSuffix = "?=";
constexpr size_t kWordFrame = 10 + 2;      // prefix and suffix
constexpr size_t kMaxEncodedWord = 75;     // RFC 2047
// The first line takes a word only if at least this much room is left, so a single character fits
// whichever encoding is chosen.
constexpr size_t kMaxCharEncoded = 4 * 3;  // one 4-byte character in Q

// A leading blank is refused because FieldValue drops blanks after the colon, and "=?" because a
// reader could take it for an encoded word. An empty value is plain.
bool IsPlain(std::u16string_view value) {
  if (!value.empty() && (value[0] == u' ' || value[0] == u'\t')) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if ((c < 0x20 && c != u'\t') || c > 0x7E) return false;
    if (c == u'=' && i + 1 < value.size() && value[i + 1] == u'?') return false;
  }
  return true;
}

// Folds before a blank that is followed by a visible character, so that no line is blank.
std::optional<std::vector<std::string>> FoldPlain(std::string_view name,
                                                  std::u16string_view value) {
  // Plain text is ASCII: each unit narrows to its byte.
  std::string text(name.size() + 2 + value.size(), ' ');
  std::copy(name.begin(), name.end(), text.begin());
  text[name.size()] = ':';
  std::transform(value.begin(), value.end(),
                 text.begin() + static_cast<std::ptrdiff_t>(name.size() + 2),
                 [](char16_t c) { return static_cast<char>(c); });
  const size_t first_fold = name.size() + 2;
  // The blank after the colon lies before first_fold and is no fold point, so the first line keeps
  // the start of the value. The blank at a fold point stays and begins the next line, which is why
  // unfolding gives the same text.
  auto fold_point = [&](size_t p) {
    return p >= first_fold && ascii::IsBlank(text[p]) && p + 1 < text.size() &&
           !ascii::IsBlank(text[p + 1]);
  };
  std::vector<std::string> lines;
  size_t start = 0;
  while (text.size() - start > kFoldWidth) {
    size_t cut = 0;
    // Searching backwards from the full width finds the longest line that fits; a cut at start +
    // 76 leaves a line of exactly 76 characters.
    for (size_t p = start + kFoldWidth; p > start; --p)
      if (fold_point(p)) {
        cut = p;
        break;
      }
    // No fold point fits, as with a long URL: the line runs over the width up to the next one, and
    // the check against kMaxLineLength below decides whether that is acceptable.
    if (cut == 0)
      for (size_t p = start + kFoldWidth + 1; p < text.size() && cut == 0; ++p)
        if (fold_point(p)) cut = p;
    if (cut == 0) break;
    lines.push_back(text.substr(start, cut - start));
    start = cut;
  }
  lines.push_back(text.substr(start));
  for (const std::string& line : lines)
    if (line.size() > kMaxLineLength) return std::nullopt;
  return lines;
}

// Narrower than the set of printable ASCII: characters such as "=", "?" and "_" have a meaning
// inside a Q word and must be escaped.
bool QLiteral(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '!' ||
         b == '*' || b == '+' || b == '-' || b == '/';
}

// Must agree with AppendQ byte for byte, since the line budget is reckoned from these sizes before
// anything is written.
size_t QSize(unsigned char b) {
  return QLiteral(b) || b == ' ' ? 1 : 3;
}

void AppendQ(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (QLiteral(b)) {
      out.push_back(ch);
    } else if (b == ' ') {
      out.push_back('_');
    } else {
      out.push_back('=');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
}

void AppendB(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // A group missing its second or third byte keeps zero bits there, and "=" takes the place of
    // the characters that hold no data.
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[group & 63] : '=');
  }
}

// Base64 size with padding, rounded up to whole groups: 4 bytes make 2 groups, 8 characters.
size_t BSize(size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

std::vector<std::string> EncodeWords(std::string_view name, std::u16string_view value) {
  const std::string utf8 = Utf16ToUtf8(value);
  size_t q_size = 0;
  for (char c : utf8) q_size += QSize(static_cast<unsigned char>(c));
  // One choice holds for the whole value, and a tie goes to Q. For a lone "é" (C3 A9) Q needs 6
  // characters and base64 4, so B is used.
  const bool use_q = q_size <= BSize(utf8.size());

  std::vector<std::string> lines;
  std::string line(name);
  line += ':';
  size_t budget = kFoldWidth - kWordFrame - 1;  // a folded line: a space and the word
  const size_t first_used = name.size() + 2;
  // The frame and one character need 24 columns, so names up to 50 characters share their line
  // with the first word. "Subject" has first_used = 9, which leaves 76 - 9 - 12 = 55 columns for
  // encoded text.
  if (first_used + kWordFrame + kMaxCharEncoded <= kFoldWidth) {
    line += ' ';
    budget = kFoldWidth - first_used - kWordFrame;
  } else {
    // The name stands alone with its colon, and the first word moves to a continuation line with
    // the full budget.
    lines.push_back(line);
    line = " ";
  }
  budget = std::min(budget, kMaxEncodedWord - kWordFrame);

  auto emit = [&](std::string_view chunk) {
    line += use_q ? kWordPrefixQ : kWordPrefixB;
    if (use_q) {
      AppendQ(line, chunk);
    } else {
      AppendB(line, chunk);
    }
    line += kWordSuffix;
    lines.push_back(line);
    line = " ";
    // From the second word on the line holds just a space before it, so both limits come to 63.
    budget = std::min(kFoldWidth - kWordFrame - 1, kMaxEncodedWord - kWordFrame);
  };

  size_t chunk_begin = 0, chunk_size = 0, chunk_q = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    // Takes a lead byte with its continuation bytes (10xxxxxx) as one unit, so that no character
    // is split between two words.
    size_t n = 1;
    while (i + n < utf8.size() && (static_cast<unsigned char>(utf8[i + n]) & 0xC0) == 0x80) ++n;
    size_t char_q = 0;
    for (size_t k = 0; k < n; ++k) char_q += QSize(static_cast<unsigned char>(utf8[i + k]));
    // Q grows by each character's own size, but base64 grows in steps of 4, so its size is worked
    // out anew from the total byte count.
    const size_t grown = use_q ? chunk_q + char_q : BSize(chunk_size + n);
    // The test for a chunk in progress keeps an empty word from being emitted.
    if (chunk_size > 0 && grown > budget) {
      emit(std::string_view(utf8).substr(chunk_begin, chunk_size));
      chunk_begin = i;
      chunk_size = 0;
      chunk_q = 0;
    }
    chunk_size += n;
    chunk_q += char_q;
    i += n;
  }
  emit(std::string_view(utf8).substr(chunk_begin, chunk_size));
  return lines;
}

}  // namespace

std::u16string DecodeHeaderText(std::string_view raw) {
  std::u16string out;
  WordRun run(out);
  size_t literal_begin = 0;
  size_t i = 0;
  while (i + 1 < raw.size()) {
    if (raw[i] != '=' || raw[i + 1] != '?') {
      ++i;
      continue;
    }
    const std::optional<EncodedWord> word = FindEncodedWord(raw, i);
    std::optional<std::string> bytes;
    if (word && PlatformCodePage(word->charset)) bytes = DecodeWordText(*word);
    if (!bytes) {
      // A well-formed word that cannot be decoded is stepped over whole. literal_begin stays put,
      // so its characters come out later as part of the literal text.
      i += word ? word->end - i : 1;
      continue;
    }
    const std::string_view gap = raw.substr(literal_begin, i - literal_begin);
    const std::string_view written = raw.substr(i, word->end - i);
    // With only white space between, the gap is dropped even when the charsets differ; differing
    // charsets just end the run. "=?utf-8?Q?=C3?= =?utf-8?Q?=A9?=" joins to C3 A9 and reads as
    // "é".
    const bool adjacent = run.Open() && AllWhitespace(gap);
    if (adjacent && run.Continues(word->charset)) {
      run.Add(written, *bytes);
    } else {
      // The waiting words come before the gap in the text, so they have to go out first.
      run.Flush();
      if (!adjacent) out += Utf8ToUtf16(gap);
      run.Start(written, word->charset, std::move(*bytes));
    }
    i = word->end;
    literal_begin = i;
  }
  run.Flush();
  out += Utf8ToUtf16(raw.substr(literal_begin));
  return out;
}

std::vector<std::string> WriteHeaderField(std::string_view name, std::u16string_view value) {
  if (IsPlain(value))
    if (std::optional<std::vector<std::string>> lines = FoldPlain(name, value))
      return std::move(*lines);
  return EncodeWords(name, value);
}

}  // namespace host
