// What the local database keeps of a message: an exact digest of its normalised text, and a
// MinHash signature of its word shingles, by which a copy with a few words changed (a new
// greeting line, a different name, a tracking number) is still recognised.
//
// Normalised text: the sequence of words of engine::text::WordReader (NFKC case folded), so
// layout, punctuation, case and HTML-made spacing do not make a message new. The digest is
// taken over the sequence of the words' 64-bit hashes, which stands for that text without
// building it.
//
// Signature: every run of kShingleWords consecutive words is a shingle; kSignatureSize
// minimums over the shingles' hashes estimate the Jaccard similarity of two shingle sets as
// the share of equal positions. One hash per shingle feeds all positions (one permutation
// hashing: the hash picks the position and gives the value), and positions no shingle reached
// take the value of another position picked by a fixed hash sequence, so short texts are
// compared as fairly as long ones while a signature costs one hash per word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "services/engine/text/words.h"

namespace engine::localdb {

inline constexpr size_t kShingleWords = 3;
inline constexpr size_t kSignatureSize = 64;
// Fewer shingles than this are too few to call two texts near duplicates on; such a text
// matches by its digest only.
inline constexpr uint32_t kMinShingles = 8;
// The least estimated similarity at which a message counts as a copy of a banned one. A
// changed greeting line costs a 60-word message about 0.1.
inline constexpr double kNearDuplicateSimilarity = 0.7;
// Bound on the words one message contributes, so a huge message costs bounded time.
inline constexpr size_t kMaxWords = 20000;

// A 128-bit hash is plenty: a collision could only make a message look banned to the one who
// crafted it, which gains nobody anything.
using Digest = std::array<uint8_t, 16>;
using Signature = std::array<uint32_t, kSignatureSize>;

struct Fingerprint {
  Digest digest{};
  Signature signature{};
  uint32_t shingles = 0;  // shingles the signature was built from; 0: no signature
};

// Builds a fingerprint from the words of a text fed one at a time, for a caller that reads
// the words anyway; MakeFingerprint is the same over a text of its own.
class FingerprintBuilder final : public text::WordSink {
 public:
  FingerprintBuilder();
  ~FingerprintBuilder();
  FingerprintBuilder(const FingerprintBuilder&) = delete;
  FingerprintBuilder& operator=(const FingerprintBuilder&) = delete;

  bool Word(std::string_view word) override;
  size_t words() const { return words_; }
  Fingerprint Finish();

 private:
  struct DigestState;

  Fingerprint fingerprint_;
  // The digest is taken over the word hashes as they come, without keeping them.
  std::unique_ptr<DigestState> digest_;
  uint64_t window_[kShingleWords] = {};
  uint64_t filled_ = 0;  // signature positions some shingle reached
  size_t words_ = 0;
};

Fingerprint MakeFingerprint(std::string_view text);

// The estimated Jaccard similarity of the two shingle sets, in [0, 1].
double Similarity(const Signature& a, const Signature& b);

}  // namespace engine::localdb
