// The local database in memory: banned messages by id, by digest and by the bands of their
// signatures, so that a look-up costs a few hash probes however many entries there are.
//
// Bands: the signature is cut into kBands runs of kRowsPerBand values; two texts whose
// signatures agree on any whole band become candidates and are compared on the whole
// signature. With 16 bands of 4, a pair of similarity 0.7 is a candidate with probability
// 0.99, a pair of 0.3 with 0.12, one of 0.1 almost never: the probes find the near duplicates
// without comparing against every entry.
//
// Not synchronised: the local database guards its index with a reader/writer lock.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/engine/localdb/fingerprint.h"

namespace engine::localdb {

using EntryId = int64_t;

inline constexpr size_t kBands = 16;
inline constexpr size_t kRowsPerBand = 4;
static_assert(kBands * kRowsPerBand == kSignatureSize);
// Bound on the signatures one look-up compares: many variants of one campaign share bands,
// and the newest of them are the likeliest to match again.
inline constexpr size_t kMaxCandidates = 512;

struct Match {
  EntryId id = 0;
  bool exact = false;     // the same normalised text
  double similarity = 0;  // estimated; 1 when exact
  std::string note;       // what the entry was banned with, e.g. the subject
};

class BanIndex {
 public:
  // An id already present is left as it is.
  void Add(EntryId id, const Fingerprint& fingerprint, std::string note);
  // False when the id is not there.
  bool Remove(EntryId id);
  void Clear();

  // The exact entry, else the most similar one at or above kNearDuplicateSimilarity.
  std::optional<Match> Find(const Fingerprint& fingerprint) const;
  // The entry whose normalised text has this digest.
  std::optional<EntryId> FindExact(const Digest& digest) const;

  size_t size() const { return by_id_.size(); }

 private:
  struct Slot {
    EntryId id;
    Fingerprint fingerprint;
    std::string note;
    bool alive;
  };
  struct DigestHash {
    size_t operator()(const Digest& d) const;
  };

  static uint64_t BandKey(size_t band, const Signature& signature);
  void Rebuild();

  std::vector<Slot> slots_;
  size_t dead_ = 0;
  boost::unordered_flat_map<EntryId, uint32_t> by_id_;
  boost::unordered_flat_map<Digest, uint32_t, DigestHash> by_digest_;
  // Postings: posting p = slot * kBands + band. A band key maps to its newest posting + 1;
  // band_next_[p] links to the next older posting + 1 with the same key (0 ends the chain).
  boost::unordered_flat_map<uint64_t, uint32_t> band_heads_;
  std::vector<uint32_t> band_next_;
};

}  // namespace engine::localdb
