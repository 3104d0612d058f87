// What one check of a message concluded.
#pragma once

#include <cstdint>

#include "plugin/records/record_members.h"
#include "plugin/records/serializable.h"

class cAntispamVerdict : public as::records::Record<cAntispamVerdict, cSerializable, 0x9C550E00> {
 public:
  // A new entry reads as "some check detected"; the check then says which and what.
  static constexpr int32_t kNoKind = -100;
  static constexpr int32_t kNothingFound = 0;
  static constexpr int32_t kDetected = 100;

  cAntispamVerdict() = default;

  tERROR CopyLevel(const cAntispamVerdict& source) {
    CheckKind = source.CheckKind;
    as::records::CopyString(Detail, source.Detail);
    VerdictValue = source.VerdictValue;
    return ts::kOk;
  }

  int32_t CheckKind = kNoKind;
  as::HostString Detail;  // the address or phrase that decided a list verdict
  int32_t VerdictValue = kDetected;
};
