// The marks a verdict leaves in a message: header names, their values and the verdict codes
// they stand for. Marking writes them and verdict recovery reads them back, so both take them
// from here.
#pragma once

#include "sdk/tessel/result_codes.h"
#include "sdk/tessel/types.h"

namespace antispam_impl::marks {

// Verdict codes of the filter.
constexpr tDWORD kVerdictNotSpam = 0;
constexpr tDWORD kVerdictProbableSpam = 1;
constexpr tDWORD kVerdictSpam = 2;

// The verdict flags word: 0x01 a verdict was reached, with 0x40 spam or 0x80 probable spam.
constexpr tDWORD kFlagsNotSpam = 0x01;
constexpr tDWORD kFlagsSpam = 0x41;
constexpr tDWORD kFlagsProbableSpam = 0x81;

// Header names are plain ASCII; the separator follows the name with no space before it.
inline constexpr char kSpamFltStatus[] = "X-SpamFlt-Status";
inline constexpr char kQivFltStatus[] = "X-QIVFlt-Status";
inline constexpr char kSpamFltPhishing[] = "X-SpamFlt-Phishing";
inline constexpr char kLocalDatabaseId[] = "X-QIVFlt-LocalDatabaseId";
inline constexpr char kSeparator[] = ": ";
inline constexpr char16_t kSeparatorWide[] = u": ";

// Values of "X-SpamFlt-Status".
inline constexpr char kStatusSpam[] = "Spam";
inline constexpr char kStatusProbableSpam[] = "Probable Spam";
inline constexpr char kStatusNotDetected[] = "Not Detected";

// Values of "X-SpamFlt-Phishing".
inline constexpr char kPhishingNotDetected[] = "Not Detected";
inline constexpr char kPhishingDetected[] = "Detected";
inline constexpr char kPhishingHeuristic[] = "Heuristic detected";
inline constexpr char kPhishingCloud[] = "Cloud detected";

// Verdict entries of the phishing check that the phishing header reports.
constexpr int32_t kCheckKindPhishing = 6;
constexpr int32_t kCheckKindPhishingHeuristic = 42;
constexpr int32_t kCheckKindPhishingCloud = 43;

// A "X-SpamFlt-Status" value that is none of the three above.
constexpr tERROR errUnsupportedVerdictValue = TS_RC(0x80000183);

}  // namespace antispam_impl::marks
