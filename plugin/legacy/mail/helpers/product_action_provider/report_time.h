// The detection time of a report record: seconds since 1970 in 32 bits, made from the host's
// current date-time (10 ns units since the year 1).
#pragma once

#include "sdk/tessel/types.h"

namespace ot::helpers {

// The offset is subtracted as an addition modulo 2^64, so a time before 1970 wraps instead of
// going negative; only the low 32 bits of the seconds are kept. A host time of 0 means the
// host could not tell the time, and gives 0.
constexpr tDWORD ToReportTime(tQWORD host_time) {
  constexpr tQWORD kMinusUnixEpoch = 0xA9C5006452E90000ull;  // -6213559680000000000 mod 2^64
  constexpr tQWORD kUnitsPerSecond = 100000000ull;
  if (host_time == 0) return 0;
  return static_cast<tDWORD>((host_time + kMinusUnixEpoch) / kUnitsPerSecond);
}

// The report time of now; 0 when the host has no date-time function or it fails.
tDWORD CurrentReportTime();

}  // namespace ot::helpers
