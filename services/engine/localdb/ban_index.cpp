/*
 * Keeps banned entries in an array of slots, with maps from id, digest and band key leading to
 * slot numbers. Adding threads a long enough text onto one chain per band; a look-up tries the
 * digest first, then walks the chains of its own bands. Removal only marks a slot dead until
 * enough have gathered for a rebuild, which renumbers the slots.
 */
#include "services/engine/localdb/ban_index.h"

// Short keys are hashed by the million: the hash is inlined rather than called.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

namespace engine::localdb {

size_t BanIndex::DigestHash::operator()(const Digest& d) const {
  uint64_t h;
  std::memcpy(&h, d.data(), sizeof h);  // already a hash
  return static_cast<size_t>(h);
}

// The band number is the seed, so equal values in two bands get different keys although all bands
// share one map. A collision costs only a comparison, as Find checks the whole signature.
uint64_t BanIndex::BandKey(size_t band, const Signature& signature) {
  return XXH3_64bits_withSeed(&signature[band * kRowsPerBand], kRowsPerBand * sizeof(uint32_t),
                              band);
}

void BanIndex::Add(EntryId id, const Fingerprint& fingerprint, std::string note) {
  if (by_id_.contains(id)) return;
  const auto slot = static_cast<uint32_t>(slots_.size());
  slots_.push_back({id, fingerprint, std::move(note), true});
  by_id_.emplace(id, slot);
  by_digest_.try_emplace(fingerprint.digest, slot);
  // Grown even for texts too short for bands, so posting numbers stay in step with slots. Slot 3,
  // band 2 is posting 50, stored as 51; Find gets back (51 - 1) / 16 = 3.
  band_next_.resize(slots_.size() * kBands, 0);
  if (fingerprint.shingles < kMinShingles) return;
  for (size_t band = 0; band < kBands; ++band) {
    const auto posting = static_cast<uint32_t>(slot * kBands + band);
    uint32_t& head = band_heads_[BandKey(band, fingerprint.signature)];
    band_next_[posting] = head;
    head = posting + 1;
  }
}

bool BanIndex::Remove(EntryId id) {
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  Slot& slot = slots_[it->second];
  slot.alive = false;
  const auto digest = by_digest_.find(slot.fingerprint.digest);
  // When two ids share a digest the map names the first added; removing the second must leave it
  // there.
  if (digest != by_digest_.end() && digest->second == it->second) by_digest_.erase(digest);
  by_id_.erase(it);
  // Dead slots stay in the chains until they outnumber the living.
  if (++dead_ > by_id_.size() && dead_ > 64) Rebuild();
  return true;
}

void BanIndex::Clear() {
  slots_.clear();
  dead_ = 0;
  by_id_.clear();
  by_digest_.clear();
  band_heads_.clear();
  band_next_.clear();
}

void BanIndex::Rebuild() {
  std::vector<Slot> living;
  living.reserve(by_id_.size());
  for (Slot& slot : slots_) {
    if (slot.alive) living.push_back(std::move(slot));
  }
  // Add ignores ids it already knows, so the maps must be emptied before the living slots go back
  // in, oldest first.
  Clear();
  for (Slot& slot : living) Add(slot.id, slot.fingerprint, std::move(slot.note));
}

std::optional<EntryId> BanIndex::FindExact(const Digest& digest) const {
  const auto it = by_digest_.find(digest);
  if (it == by_digest_.end()) return std::nullopt;
  return slots_[it->second].id;
}

std::optional<Match> BanIndex::Find(const Fingerprint& fingerprint) const {
  if (const auto it = by_digest_.find(fingerprint.digest); it != by_digest_.end()) {
    const Slot& slot = slots_[it->second];
    return Match{slot.id, true, 1.0, slot.note};
  }
  if (fingerprint.shingles < kMinShingles) return std::nullopt;
  const Slot* best = nullptr;
  double best_similarity = 0;
  size_t compared = 0;
  for (size_t band = 0; band < kBands; ++band) {
    const auto head = band_heads_.find(BandKey(band, fingerprint.signature));
    if (head == band_heads_.end()) continue;
    for (uint32_t p = head->second; p != 0 && compared < kMaxCandidates;
         p = band_next_[p - 1], ++compared) {
      const Slot& slot = slots_[(p - 1) / kBands];
      // Dead slots use up the candidate budget too, which spans all bands.
      if (!slot.alive) continue;
      const double similarity = Similarity(slot.fingerprint.signature, fingerprint.signature);
      // Of 64 positions 45 must agree (0.703); 44 give 0.688 and fail. Equal similarity goes to
      // the lower id.
      if (similarity >= kNearDuplicateSimilarity &&
          (similarity > best_similarity || (similarity == best_similarity && slot.id < best->id))) {
        best = &slot;
        best_similarity = similarity;
      }
    }
  }
  if (best == nullptr) return std::nullopt;
  return Match{best->id, false, best_similarity, best->note};
}

}  // namespace engine::localdb
