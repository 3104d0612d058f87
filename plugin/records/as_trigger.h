// One trigger of the anti-spam settings: its value goes to the engine.
#pragma once

#include "plugin/records/serializable.h"

class cAsTrigger : public as::records::Record<cAsTrigger, cSerializable, 0x9C550D00> {
 public:
  tERROR CopyLevel(const cAsTrigger& source) {
    Value = source.Value;
    Level = source.Level;
    return ts::kOk;
  }

  tDWORD Value = 0;
  tDWORD Level = 80;
};
