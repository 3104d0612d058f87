// Running totals of a task: the times bracket the work the totals cover.
#pragma once

#include "plugin/records/serializable.h"

class cTaskStatistics : public as::records::Record<cTaskStatistics, cSerializable, 0x00160200> {
 public:
  // Seconds as the low 32 bits of the C library's 64-bit time; all ones while unset.
  static constexpr tDWORD kTimeUnset = 0xFFFFFFFF;

  cTaskStatistics() = default;

  tERROR CopyLevel(const cTaskStatistics& source) {
    StatReserved1 = source.StatReserved1;
    StatReserved2 = source.StatReserved2;
    TimeStart = source.TimeStart;
    TimeFinish = source.TimeFinish;
    return ts::kOk;
  }

  tDWORD StatReserved1 = 0;
  tDWORD StatReserved2 = 0;
  tDWORD TimeStart = kTimeUnset;
  tDWORD TimeFinish = kTimeUnset;
};
