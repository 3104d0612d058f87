#include "services/engine/localdb/fingerprint.h"

#include <xxhash.h>

#include <vector>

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
  // The 64-bit finaliser of the well-known murmur mix: every input bit reaches every output bit.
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

Fingerprint MakeFingerprint(std::string_view text) {
  Fingerprint fingerprint;
  // The digest covers the sequence of word hashes: the normalised text without building it.
  thread_local std::vector<uint64_t> word_hashes;
  word_hashes.clear();
  uint64_t window[kShingleWords] = {};
  uint64_t filled = 0;  // positions some shingle reached
  Signature& signature = fingerprint.signature;
  signature.fill(UINT32_MAX);

  text::WordReader reader(text);
  std::string_view word;
  size_t words = 0;
  while (words < kMaxWords && reader.Next(word)) {
    window[0] = window[1];
    window[1] = window[2];
    window[2] = XXH3_64bits_withSeed(word.data(), word.size(), kWordSeed);
    word_hashes.push_back(window[2]);
    if (++words < kShingleWords) continue;
    const uint64_t h = ShingleHash(window);
    const size_t position = static_cast<size_t>(h >> (64 - kPositionBits));
    const auto value = static_cast<uint32_t>(h);
    if (value < signature[position]) signature[position] = value;
    filled |= uint64_t{1} << position;
    ++fingerprint.shingles;
  }

  const XXH128_hash_t digest =
      XXH3_128bits(word_hashes.data(), word_hashes.size() * sizeof(uint64_t));
  for (size_t b = 0; b < 8; ++b) {
    fingerprint.digest[b] = static_cast<uint8_t>(digest.high64 >> (8 * b));
    fingerprint.digest[8 + b] = static_cast<uint8_t>(digest.low64 >> (8 * b));
  }

  if (fingerprint.shingles == 0) {
    signature.fill(0);
    return fingerprint;
  }
  // An empty position borrows the value of the first filled position on its own fixed
  // sequence of positions, the same sequence for every text.
  const Signature original = signature;
  for (size_t i = 0; i < kSignatureSize; ++i) {
    if (filled & (uint64_t{1} << i)) continue;
    for (uint32_t attempt = 1;; ++attempt) {
      const size_t j = attempt <= kMaxDensifyAttempts
                           ? static_cast<size_t>(Finalize(i * kMix1 + attempt) % kSignatureSize)
                           : (i + attempt) % kSignatureSize;
      if (filled & (uint64_t{1} << j)) {
        signature[i] = original[j];
        break;
      }
    }
  }
  return fingerprint;
}

double Similarity(const Signature& a, const Signature& b) {
  size_t equal = 0;
  for (size_t i = 0; i < kSignatureSize; ++i) equal += a[i] == b[i];
  return static_cast<double>(equal) / kSignatureSize;
}

}  // namespace engine::localdb
