// The CheckKind numbers of the verdict entries the checks write, and the Reason codes that go
// with them. One table: the reports and the marked headers carry these numbers.
#pragma once

#include <cstdint>

#include "plugin/records/antispam_statistics.h"

namespace antispam_impl::verdict {

constexpr int32_t kWhiteAddress = 2;
constexpr int32_t kBlackAddress = 3;
constexpr int32_t kWhitePhrase = 4;
constexpr int32_t kBlackPhrase = 5;
constexpr int32_t kPhishing = 6;
constexpr int32_t kNoWhiteAddress = 7;  // reasons only
constexpr int32_t kNoBlackAddress = 8;
constexpr int32_t kNoWhitePhrase = 9;
constexpr int32_t kNoBlackPhrase = 10;
constexpr int32_t kEicarTest = 13;
constexpr int32_t kMimeFlag24 = 20;
constexpr int32_t kNoMimeFlag24 = 21;
constexpr int32_t kNotForMe = 24;
constexpr int32_t kNonLatin = 26;
constexpr int32_t kMimeFlag25 = 32;
constexpr int32_t kMimeFlag26 = 36;
constexpr int32_t kMimeFlag27 = 37;
constexpr int32_t kExchange = 38;
constexpr int32_t kEngineRate = 39;
constexpr int32_t kPhishingHeuristic = 42;
constexpr int32_t kPhishingType3 = 43;
constexpr int32_t kTbulListed = 44;
constexpr int32_t kTbulListedCategory2 = 45;
constexpr int32_t kTbulWhite = 46;

constexpr int32_t kNoReason = cAntispamStatisticsEx::kNoReason;  // -100: nothing decided
constexpr int32_t kTrainingChangedLists = -3;

// VerdictValue of an entry whose finding was made, and of one whose check found nothing.
constexpr int32_t kFound = 100;
constexpr int32_t kNothing = 0;

}  // namespace antispam_impl::verdict

namespace antispam_impl {

// Appends an entry (kind, detail, value); the host's error when the list cannot grow.
tERROR AddVerdictEntry(cAntispamStatisticsEx& statistics, int32_t kind, std::u16string_view detail,
                       int32_t value);
// Whether the list holds an entry of `kind` whose VerdictValue is exactly 100.
bool HasFinding(const cAntispamStatisticsEx& statistics, int32_t kind);
// Rating := rating, Reason := reason.
inline void SetFinding(cAntispamStatisticsEx& statistics, double rating, int32_t reason) {
  statistics.Rating = rating;
  statistics.Reason = reason;
}

}  // namespace antispam_impl
