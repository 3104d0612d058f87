// Parameters of a mail-check request. The plug-in gives the words their use (engine value in,
// verdict flags in and out, reason out); the texts only travel with the record.
#pragma once

#include "plugin/records/record_members.h"
#include "plugin/records/serializable.h"

class cMCProcessParams : public as::records::Record<cMCProcessParams, cSerializable, 0x9C440800> {
 public:
  cMCProcessParams() = default;

  tERROR CopyLevel(const cMCProcessParams& source) {
    ProcessWord1 = source.ProcessWord1;
    ProcessWord2 = source.ProcessWord2;
    as::records::CopyString(ProcessText1, source.ProcessText1);
    ProcessWord3 = source.ProcessWord3;
    as::records::CopyString(ProcessText2, source.ProcessText2);
    return ts::kOk;
  }

  tDWORD ProcessWord1 = 0xFFFFFFFF;
  tDWORD ProcessWord2 = 0;
  as::HostString ProcessText1;
  tDWORD ProcessWord3 = 0;
  as::HostString ProcessText2;
};
