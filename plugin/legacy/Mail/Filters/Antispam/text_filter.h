// Text analysis for the non-Latin check: the message text is cut free of a trailing signature,
// split into words, stripped of e-mail addresses and common English words, and each word's
// letters and non-ASCII characters are counted.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "sdk/tessel/types.h"

namespace antispam_impl {

// What CheckBody prepares for the non-Latin check; empty at the start of each run.
struct TextAnalysis {
  std::unique_ptr<tWCHAR[]> Text;  // zero-terminated; the words are cut out of it in place
  uint32_t NonAscii = 0;           // characters above 0x80 counted in the words
  uint32_t Letters = 0;            // letters counted in the words
};

class CTextFilter {
 public:
  // At most this many characters below the signature start are cut away.
  static constexpr size_t kMaxSignature = 100;
  // The signature search gives up once more content than this lies below the scan position.
  static constexpr uint32_t kMaxSignatureChars = 300;
  static constexpr uint32_t kMaxSignatureLines = 5;

  // Throws std::bad_alloc when the stop words cannot be stored.
  CTextFilter();
  virtual ~CTextFilter() = default;
  CTextFilter(const CTextFilter&) = delete;
  CTextFilter& operator=(const CTextFilter&) = delete;

  // Counts the words of analysis.Text (which it cuts up) into the analysis.
  void FilterText(TextAnalysis& analysis) const;

  bool IsStopWord(std::u16string_view word) const {
    return word.size() <= longest_stop_word_ && stop_words_.contains(word);
  }
  size_t StopWordCount() const { return stop_words_.size(); }

 private:
  void ProcessWord(tWCHAR* begin, tWCHAR* end, TextAnalysis& analysis) const;

  std::set<std::u16string, std::less<>> stop_words_;
  size_t longest_stop_word_ = 0;
};

// Where a trailing signature block begins in text[0, length): the start of the topmost
// separator line ("--", "==", "__", "~~" and the like) the backward scan reaches before it has
// passed more than 5 content lines or 300 content characters; `length` when there is none.
size_t FindSignatureStart(const tWCHAR* text, size_t length);

// Counts the characters above 0x80 of word[begin, end) into `non_ascii`, stopping once the
// word has shown both one of them and a character from 0x42 to 0x79.
void CountNonAscii(const tWCHAR* begin, const tWCHAR* end, uint32_t& non_ascii);

}  // namespace antispam_impl
