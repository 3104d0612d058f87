// A path mask with its flags: a building block of the protection settings that reports carry.
#pragma once

#include "plugin/records/record_members.h"

class cObjectPathMask : public as::records::Record<cObjectPathMask, cSerializable, 0x000F0700> {
 public:
  tERROR CopyLevel(const cObjectPathMask& source) {
    as::records::CopyString(Mask, source.Mask);
    Flags = source.Flags;
    return ts::kOk;
  }

  as::HostString Mask;
  tDWORD Flags = 0;
};
