/*
 * Cuts UTF-8 text into case-folded words, one for each successful call of Next. Next finds word
 * starts and runs in bit masks made for 64 bytes at a time and finishes plain ASCII words itself;
 * otherwise it hands over to NextGeneral, which decodes code points and sorts them with ICU. Both
 * begin at pos_ and leave it just past the word, so they can alternate within a text, and a change
 * to the joining rules has to be made in both.
 */
#include "services/engine/text/words.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace engine::text {
namespace {

// kSeparator must stay first: MakeAsciiKinds leaves the characters it does not name at zero, which
// is this value.
enum class Kind : uint8_t {
  kSeparator,
  kWord,         // letter, mark or digit
  kSolo,         // a letter of a script written without spaces: a word by itself
  kMark,         // a combining mark: continues a word, and follows a solo letter
  kIgnorable,    // format character: inside a word, dropped by the folding
  kJoiner,       // joins when a letter or digit follows
  kDigitJoiner,  // joins two digits
  kCurrency,     // starts a word when a digit follows
};

constexpr std::array<Kind, 128> MakeAsciiKinds() {
  std::array<Kind, 128> kinds{};
  for (char c = '0'; c <= '9'; ++c) kinds[static_cast<unsigned char>(c)] = Kind::kWord;
  for (char c = 'a'; c <= 'z'; ++c) kinds[static_cast<unsigned char>(c)] = Kind::kWord;
  for (char c = 'A'; c <= 'Z'; ++c) kinds[static_cast<unsigned char>(c)] = Kind::kWord;
  for (char c : {'\'', '-', '.', '@', '_'}) kinds[static_cast<unsigned char>(c)] = Kind::kJoiner;
  kinds[static_cast<unsigned char>(',')] = Kind::kDigitJoiner;
  kinds[static_cast<unsigned char>('$')] = Kind::kCurrency;
  return kinds;
}

constexpr std::array<Kind, 128> kAsciiKinds = MakeAsciiKinds();

// What the fast path needs to know of a byte, in one look-up.
constexpr uint8_t kWordByte = 1;  // ASCII letter or digit
constexpr uint8_t kUpperByte = 2;
constexpr uint8_t kDigitByte = 4;
constexpr uint8_t kJoinerByte = 8;
constexpr uint8_t kDigitJoinerByte = 16;
constexpr uint8_t kSlowByte = 32;  // above 0x7F, or a currency sign: the general path

// Derived from kAsciiKinds so that the fast path sorts ASCII as Classify does. Flags add up: 'A'
// gets 1 + 2 = 3, '7' gets 1 + 4 = 5, and a separator stays 0.
constexpr std::array<uint8_t, 256> MakeByteFlags() {
  std::array<uint8_t, 256> flags{};
  for (size_t b = 0; b < 128; ++b) {
    switch (kAsciiKinds[b]) {
      case Kind::kWord:
        flags[b] = kWordByte;
        break;
      case Kind::kJoiner:
        flags[b] = kJoinerByte;
        break;
      case Kind::kDigitJoiner:
        flags[b] = kDigitJoinerByte;
        break;
      case Kind::kCurrency:
        flags[b] = kSlowByte;
        break;
      default:
        break;
    }
  }
  for (size_t b = 'A'; b <= 'Z'; ++b) flags[b] |= kUpperByte;
  for (size_t b = '0'; b <= '9'; ++b) flags[b] |= kDigitByte;
  for (size_t b = 128; b < 256; ++b) flags[b] = kSlowByte;
  return flags;
}

constexpr std::array<uint8_t, 256> kByteFlags = MakeByteFlags();
constexpr UChar32 kRightSingleQuote = 0x2019;

// Hangul is absent from the list, so Korean letters build runs like Latin ones.
bool WrittenWithoutSpaces(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(c, &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
      return true;
    default:
      return false;
  }
}

Kind Classify(UChar32 c) {
  if (c < 0) return Kind::kSeparator;  // malformed UTF-8
  if (c < 0x80) return kAsciiKinds[static_cast<size_t>(c)];
  // ICU counts this quote as punctuation, so without this line "don’t" would fall into two words.
  if (c == kRightSingleQuote) return Kind::kJoiner;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return WrittenWithoutSpaces(c) ? Kind::kSolo : Kind::kWord;
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
      return Kind::kMark;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return Kind::kWord;
    case U_FORMAT_CHAR:
      return Kind::kIgnorable;
    case U_CURRENCY_SYMBOL:
      return Kind::kCurrency;
    default:
      return Kind::kSeparator;
  }
}

bool IsDigit(UChar32 c) {
  return c >= 0 && (c < 0x80 ? (c >= '0' && c <= '9') : u_isdigit(c));
}

// The instance belongs to ICU and must not be deleted. It is fetched once for all threads; a
// failure is remembered as null, and Fold then returns non-ASCII words as they stand in the text.
const icu::Normalizer2* Folding() {
  static const icu::Normalizer2* const folding = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return folding;
}

}  // namespace

// Needs at < text_.size(). Bit i of the masks is byte block_ + i: at = 100 gives block_ = 64 and
// bit 36. In a text of 150 bytes the block at 128 holds n = 22 bytes, and bits 22 to 63 stay
// clear.
void WordReader::ClassifyBlock(size_t at) {
  block_ = at & ~size_t{63};
  const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data()) + block_;
  const size_t n = std::min<size_t>(64, text_.size() - block_);
  word_bits_ = upper_bits_ = start_bits_ = 0;
  size_t i = 0;
#ifdef __SSE2__
  const auto in = [](__m128i x, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  const auto bits = [](__m128i x) {
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x)));
  };
  for (; i + 16 <= n; i += 16) {
    // Setting bit 0x20 turns 'A' to 'Z' into 'a' to 'z', so one range tests both cases; '@'
    // becomes '`' and '[' becomes '{', both just outside it.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // Bytes above 0x7F are negative here, so no range takes them.
    const __m128i word =
        _mm_or_si128(in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z'), in(v, '0', '9'));
    word_bits_ |= bits(word) << i;
    upper_bits_ |= bits(in(v, 'A', 'Z')) << i;
    start_bits_ |= bits(_mm_or_si128(_mm_or_si128(word, _mm_cmpeq_epi8(v, _mm_set1_epi8('$'))),
                                     _mm_cmplt_epi8(v, _mm_setzero_si128())))
                   << i;
  }
#endif
  // Takes the last n % 16 bytes, or the whole block without SSE2, and must set the same bits as
  // the vector loop.
  for (; i < n; ++i) {
    const uint8_t flags = kByteFlags[bytes[i]];
    const uint64_t bit = uint64_t{1} << i;
    if (flags & kWordByte) word_bits_ |= bit;
    if (flags & kUpperByte) upper_bits_ |= bit;
    if (flags & (kWordByte | kSlowByte)) start_bits_ |= bit;
  }
}

size_t WordReader::SkipSeparators(size_t at) {
  const size_t size = text_.size();
  while (at < size) {
    if ((at & ~size_t{63}) != block_) ClassifyBlock(at);
    // With block_ = 64 and at = 70 the mask is shifted by 6; a lowest set bit 3 then means byte
    // 73.
    const uint64_t wanted = start_bits_ >> (at - block_);
    if (wanted != 0) return at + static_cast<size_t>(__builtin_ctzll(wanted));
    at = block_ + 64;
  }
  return size;
}

size_t WordReader::SkipWordBytes(size_t at, bool& upper) {
  const size_t size = text_.size();
  while (at < size) {
    if ((at & ~size_t{63}) != block_) ClassifyBlock(at);
    const size_t offset = at - block_;
    // Past the text's end no bit is set, so a run stops there.
    const uint64_t others = ~word_bits_ >> offset;
    // No other byte left means that the run reaches the block's end, and the loop goes on with the
    // next block.
    const size_t run = others != 0 ? static_cast<size_t>(__builtin_ctzll(others)) : 64 - offset;
    // A run of 5 gives the mask 0b11111; a run of 64 needs its own case, since shifting by 64 is
    // undefined.
    const uint64_t taken = run >= 64 ? ~uint64_t{0} : (uint64_t{1} << run) - 1;
    if ((upper_bits_ >> offset) & taken) upper = true;
    at += run;
    if (offset + run < 64) return std::min(at, size);
  }
  return size;
}

bool WordReader::Next(std::string_view& word) {
  // Fast path for the common case, a word of ASCII letters and digits between ASCII
  // separators. Anything else (a byte above 0x7F in or right after the word, a currency sign
  // before it) goes to the general path from the word's start, which gives the same words.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
  const size_t size = text_.size();
  pos_ = SkipSeparators(pos_);
  if (pos_ >= size) return false;
  if (kByteFlags[bytes[pos_]] & kSlowByte) return NextGeneral(word);
  const size_t start = pos_;
  bool upper = false;
  size_t at = start;
  for (;;) {
    at = SkipWordBytes(at, upper);
    if (at >= size) break;
    // pos_ still marks the word's start, so NextGeneral reads the whole word again. This byte may
    // begin a letter or a combining mark that belongs to it.
    if (bytes[at] >= 0x80) return NextGeneral(word);
    // A joiner stays inside the word when a letter or digit follows it (a comma only between
    // two digits); the byte before it is the run's last.
    const uint8_t flags = kByteFlags[bytes[at]];
    if (!(flags & (kJoinerByte | kDigitJoinerByte)) || at + 1 >= size) break;
    if (bytes[at + 1] >= 0x80) return NextGeneral(word);
    const uint8_t next = kByteFlags[bytes[at + 1]];
    const uint8_t previous = kByteFlags[bytes[at - 1]];
    if (!(next & kWordByte) ||
        !((flags & kJoinerByte) || ((previous & kDigitByte) && (next & kDigitByte))))
      break;
    // "1,000" passes here and stays whole, while "a,b" stops at the comma and "a--b" at the first
    // hyphen. The byte stepped to is a letter or digit, so the next run is not empty and bytes[at
    // - 1] stays inside the word.
    ++at;
  }
  pos_ = at;
  const std::string_view raw = text_.substr(start, at - start);
  if (!upper) {
    word = raw;
    return true;
  }
  // For ASCII, lowercasing is all that NFKC case folding does, so the result matches what Fold
  // gives.
  folded_.assign(raw);
  for (char& ch : folded_) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  word = folded_;
  return true;
}

bool WordReader::NextGeneral(std::string_view& word) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
  const auto size = static_cast<int32_t>(text_.size());
  // Takes its offset by value, so looking ahead does not move the caller. Malformed bytes give a
  // negative c, which Classify makes a separator.
  auto decode = [&](int32_t at, UChar32& c) {
    U8_NEXT(bytes, at, size, c);
    return at;
  };

  while (static_cast<int32_t>(pos_) < size) {
    const auto start = static_cast<int32_t>(pos_);
    UChar32 c;
    int32_t next = decode(start, c);
    Kind kind = Classify(c);
    if (kind == Kind::kSolo) {
      // The marks that follow (Thai vowels and tones) belong to the letter.
      while (next < size) {
        UChar32 m;
        const int32_t after = decode(next, m);
        if (Classify(m) != Kind::kMark) break;
        next = after;
      }
      pos_ = static_cast<size_t>(next);
      word = Fold(static_cast<size_t>(start), pos_);
      return true;
    }
    if (kind == Kind::kCurrency && next < size) {
      UChar32 digit;
      decode(next, digit);
      if (!IsDigit(digit)) kind = Kind::kSeparator;
    }
    // A mark, joiner or format character with no word before it is passed over here like a
    // separator.
    if (kind != Kind::kWord && kind != Kind::kCurrency) {
      pos_ = static_cast<size_t>(next);
      continue;
    }

    // end lies past the last letter, mark or digit, while at is how far the scan has looked.
    // Joiners and format characters advance at alone, so those at the tail stay outside the word:
    // "free" followed by U+200B and a space ends at 4, though at reaches 7.
    int32_t end = next;
    bool last_digit = IsDigit(c);
    int32_t at = next;
    while (at < size) {
      UChar32 d;
      const int32_t after = decode(at, d);
      const Kind k = Classify(d);
      if (k == Kind::kWord || k == Kind::kMark) {
        at = end = after;
        last_digit = IsDigit(d);
        continue;
      }
      if (k == Kind::kIgnorable) {
        at = after;
        continue;
      }
      // A solo letter neither joins nor continues a word: "a-漢" and "a漢" both give "a" and then
      // "漢".
      if ((k == Kind::kJoiner || k == Kind::kDigitJoiner) && after < size) {
        UChar32 e;
        decode(after, e);
        const Kind ke = Classify(e);
        if ((ke == Kind::kWord && k == Kind::kJoiner) ||
            (k == Kind::kDigitJoiner && last_digit && IsDigit(e))) {
          at = after;
          continue;
        }
      }
      break;
    }
    pos_ = static_cast<size_t>(end);
    word = Fold(static_cast<size_t>(start), pos_);
    return true;
  }
  return false;
}

std::string_view WordReader::Fold(size_t begin, size_t end) {
  const std::string_view raw = text_.substr(begin, end - begin);
  bool ascii = true;
  bool upper = false;
  for (char ch : raw) {
    const auto b = static_cast<unsigned char>(ch);
    ascii = ascii && b < 0x80;
    upper = upper || (b >= 'A' && b <= 'Z');
  }
  if (ascii) {
    if (!upper) return raw;
    folded_.assign(raw);
    for (char& ch : folded_) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return folded_;
  }
  const icu::Normalizer2* folding = Folding();
  if (folding == nullptr) return raw;
  // The sink appends, so the previous word has to go first. Normalising turns the 12 bytes of
  // "ＦＲＥＥ" into the 4 of "free", and drops characters such as U+200B that NextGeneral left inside
  // the word.
  folded_.clear();
  icu::StringByteSink<std::string> sink(&folded_, static_cast<int32_t>(raw.size()));
  UErrorCode status = U_ZERO_ERROR;
  folding->normalizeUTF8(0, icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size())), sink,
                         nullptr, status);
  if (U_FAILURE(status)) return raw;
  return folded_;
}

}  // namespace engine::text
