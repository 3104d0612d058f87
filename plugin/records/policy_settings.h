// The lowest settings level, shared by every task's settings.
#pragma once

#include <algorithm>
#include <iterator>

#include "plugin/records/serializable.h"

class cPolicySettings : public as::records::Record<cPolicySettings, cSerializable, 0x00000600> {
 public:
  tERROR CopyLevel(const cPolicySettings& source) {
    std::copy(std::begin(source.PolicyWords), std::end(source.PolicyWords), PolicyWords);
    return ts::kOk;
  }

  // Carried along for the host; the plug-in never reads them.
  tDWORD PolicyWords[8] = {};
};
