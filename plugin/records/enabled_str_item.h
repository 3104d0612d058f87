// A text with a switch: a building block of the protection settings that reports carry.
#pragma once

#include "plugin/records/record_members.h"

class cEnabledStrItem : public as::records::Record<cEnabledStrItem, cSerializable, 0x00000300> {
 public:
  tERROR CopyLevel(const cEnabledStrItem& source) {
    Enabled = source.Enabled;
    as::records::CopyString(Text, source.Text);
    return ts::kOk;
  }

  tDWORD Enabled = 1;
  as::HostString Text;
};
