// The words of a text as the classifier and the local database see them. Both stores must cut
// a message the same way, or a message learned through one path would not be found again
// through another, so there is exactly one splitter.
//
// A word is a run of letters, marks and digits of any script. Inside a run, ' ’ - . @ _ join
// when a letter or digit follows (so "don't", "e-mail", "u.s.a", "joe@example.com" stay
// whole, while a sentence's full stop does not stick to its last word), a comma joins two
// digits ("1,000"), and a currency sign starts a word when a digit follows ("$500", "€20").
// Format characters (zero-width spaces and joiners, soft hyphens) are taken into the run and
// then dropped, so "fr<U+200B>ee" reads as "free". Scripts written without spaces (Han, kana,
// Thai, Lao, Khmer, Myanmar) give one word per character; pairs of words then carry their
// bigrams.
//
// Each word comes out NFKC case folded: "FREE", "Free" and full-width "ＦＲＥＥ" are one
// word, and so are "ﬁnance" and "finance". Pure ASCII words take a lowercase fast path.
// Malformed UTF-8 separates words like a space does.
//
// One reader per text and thread; the reader only points into the text it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine::text {

// Receives the words of a text in order, as a WordReader gives them; false when it wants no
// more. Lets one pass over a text feed several consumers.
class WordSink {
 public:
  virtual bool Word(std::string_view word) = 0;

 protected:
  ~WordSink() = default;
};

class WordReader {
 public:
  explicit WordReader(std::string_view utf8) : text_(utf8) {}
  WordReader(const WordReader&) = delete;
  WordReader& operator=(const WordReader&) = delete;

  // The next word, folded; the view stays valid until the next call. False at the end.
  bool Next(std::string_view& word);

  // Byte offset in the text just past the last word returned.
  size_t position() const { return pos_; }

 private:
  bool NextGeneral(std::string_view& word);
  std::string_view Fold(size_t begin, size_t end);

  // What the fast path knows of the 64 bytes from block_ on, one bit a byte: classified once
  // for all the words they hold.
  void ClassifyBlock(size_t at);
  size_t SkipSeparators(size_t at);
  size_t SkipWordBytes(size_t at, bool& upper);

  std::string_view text_;
  size_t pos_ = 0;
  std::string folded_;
  size_t block_ = SIZE_MAX;
  uint64_t word_bits_ = 0;   // ASCII letters and digits
  uint64_t upper_bits_ = 0;  // capitals
  uint64_t start_bits_ = 0;  // where the fast path stops to look: letters, digits, '$', > 0x7F
};

}  // namespace engine::text
