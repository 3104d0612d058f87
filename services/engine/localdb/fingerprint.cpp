#include "services/engine/localdb/fingerprint.h"

// Short keys are hashed by the million: the hash is inlined rather than called.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "services/engine/text/words.h"

namespace engine::localdb {
namespace {

// Digests and signatures are stored, so every constant here is frozen.
constexpr uint64_t kWordSeed = 0x6C6F63616C646221ull;
constexpr uint64_t kMix1 = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMix2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kMix3 = 0x165667B19E3779F9ull;
constexpr int kPositionBits = 6;  // 2^6 = kSignatureSize positions
static_assert((size_t{1} << kPositionBits) == kSignatureSize);
constexpr uint32_t kMaxDensifyAttempts = 4096;

uint64_t Finalize(uint64_t h) {
  // A 64-bit finaliser: every input bit reaches every output bit.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

uint64_t Rotate(uint64_t h, int bits) {
  return (h << bits) | (h >> (64 - bits));
}

uint64_t ShingleHash(const uint64_t* words) {
  static_assert(kShingleWords == 3);
  return Finalize(words[0] * kMix1 ^ Rotate(words[1], 21) * kMix2 ^ Rotate(words[2], 42) * kMix3);
}

}  // namespace

struct FingerprintBuilder::DigestState {
  XXH3_state_t state;
};

FingerprintBuilder::FingerprintBuilder() : digest_(std::make_unique<DigestState>()) {
  fingerprint_.signature.fill(UINT32_MAX);
  XXH3_128bits_reset(&digest_->state);
}

FingerprintBuilder::~FingerprintBuilder() = default;

bool FingerprintBuilder::Word(std::string_view word) {
  if (words_ >= kMaxWords) return false;
  window_[0] = window_[1];
  window_[1] = window_[2];
  window_[2] = XXH3_64bits_withSeed(word.data(), word.size(), kWordSeed);
  // The digest covers the sequence of word hashes: the normalised text without building it.
  // Fed one hash at a time, it is the same digest as of all of them back to back.
  XXH3_128bits_update(&digest_->state, &window_[2], sizeof window_[2]);
  if (++words_ < kShingleWords) return true;
  const uint64_t h = ShingleHash(window_);
  const size_t position = static_cast<size_t>(h >> (64 - kPositionBits));
  const auto value = static_cast<uint32_t>(h);
  Signature& signature = fingerprint_.signature;
  if (value < signature[position]) signature[position] = value;
  filled_ |= uint64_t{1} << position;
  ++fingerprint_.shingles;
  return words_ < kMaxWords;
}

Fingerprint FingerprintBuilder::Finish() {
  Fingerprint fingerprint = fingerprint_;
  const XXH128_hash_t digest = XXH3_128bits_digest(&digest_->state);
  for (size_t b = 0; b < 8; ++b) {
    fingerprint.digest[b] = static_cast<uint8_t>(digest.high64 >> (8 * b));
    fingerprint.digest[8 + b] = static_cast<uint8_t>(digest.low64 >> (8 * b));
  }
  Signature& signature = fingerprint.signature;
  if (fingerprint.shingles == 0) {
    signature.fill(0);
    return fingerprint;
  }
  // An empty position borrows the value of the first filled position on its own fixed
  // sequence of positions, the same sequence for every text.
  const Signature original = signature;
  for (size_t i = 0; i < kSignatureSize; ++i) {
    if (filled_ & (uint64_t{1} << i)) continue;
    for (uint32_t attempt = 1;; ++attempt) {
      const size_t j = attempt <= kMaxDensifyAttempts
                           ? static_cast<size_t>(Finalize(i * kMix1 + attempt) % kSignatureSize)
                           : (i + attempt) % kSignatureSize;
      if (filled_ & (uint64_t{1} << j)) {
        signature[i] = original[j];
        break;
      }
    }
  }
  return fingerprint;
}

Fingerprint MakeFingerprint(std::string_view text) {
  FingerprintBuilder builder;
  text::WordReader reader(text);
  std::string_view word;
  while (reader.Next(word) && builder.Word(word)) {
  }
  return builder.Finish();
}

double Similarity(const Signature& a, const Signature& b) {
  size_t equal = 0;
  for (size_t i = 0; i < kSignatureSize; ++i) equal += a[i] == b[i];
  return static_cast<double>(equal) / kSignatureSize;
}

}  // namespace engine::localdb
