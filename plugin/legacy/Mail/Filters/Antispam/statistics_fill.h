// What a filter call writes into the per-message statistics before and after the engine's
// work: the time, the user the mailer process runs as, and the message's own fields.
#pragma once

#include "sdk/tessel/object.h"

class cAntispamStatisticsEx;

namespace antispam_impl {

// The low 32 bits of the C library's 64-bit time.
tDWORD CurrentTime32();

// The user name of the process `pid`, from a process-info object of the host. The name stays
// as it was when the host does not know the process.
void FillUserNameFromPid(tHostString& user_name, tDWORD pid);

// Reads ObjectName, Subject, From, MessageInfo and MessageId, in this order, from the
// object-system view `os`. A field that cannot be read keeps what it held.
void ReadMessageFields(hOBJECT os, cAntispamStatisticsEx& statistics);

}  // namespace antispam_impl
