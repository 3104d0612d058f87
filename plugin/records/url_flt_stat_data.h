// Counters of URL look-ups: how many URLs were asked about and how many of them were found.
#pragma once

#include "plugin/records/serializable.h"

class cUrlFltStatData : public as::records::Record<cUrlFltStatData, cSerializable, 0x55F00600> {
 public:
  cUrlFltStatData() = default;

  tERROR CopyLevel(const cUrlFltStatData& source) {
    UrlsLookedUp = source.UrlsLookedUp;
    UrlsFound = source.UrlsFound;
    return ts::kOk;
  }

  tDWORD UrlsLookedUp = 0;
  tDWORD UrlsFound = 0;
};
