/*
 * Collects statistics values from outside the engine: a clock value cut to 32 bits, a user name
 * that the host looks up by process, and five strings of the message. None of the functions
 * reports an error, so a caller sees a failed lookup only as a field left unchanged.
 */
#include "plugin/legacy/Mail/Filters/Antispam/statistics_fill.h"

#include <cstdint>
#include <ctime>

#include "plugin/frame/host_string_property.h"
#include "plugin/frame/root.h"
#include "plugin/records/antispam_statistics.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace antispam_impl {

// The 32-bit Windows runtime keeps a 32-bit time_t by default, so its 64-bit call is named
// there.
tDWORD CurrentTime32() {
#ifdef _WIN32
  const __time64_t now = _time64(nullptr);
#else
  static_assert(sizeof(std::time_t) == 8);
  const std::time_t now = std::time(nullptr);
#endif
  return static_cast<tDWORD>(static_cast<uint64_t>(now));
}

// The pid must be set before CreateObjectDone, because the initialisation is what uses it.
// Ownership follows the steps: a refused SetNumber leaves the half-made object to be closed here,
// and after a successful initialisation it is closed once the name is read.
void FillUserNameFromPid(tHostString& user_name, tDWORD pid) {
  hOBJECT root = as::Root();
  if (!root) return;
  const tHostServices* sys = root->sys;
  hOBJECT process = nullptr;
  if (ts::Failed(sys->CreateObject(root, &process, ts::IID_PROCESS, 0, 0)) || !process) return;
  if (ts::Failed(sys->SetNumber(process, ts::pgPROCESS_ID, pid))) {
    sys->CloseObject(process);
    return;
  }
  // A refused initialisation has ended the object already.
  if (ts::Failed(sys->CreateObjectDone(process))) return;
  as::ReadStringProperty(process, user_name, ts::pgPROCESS_USER_NAME);
  sys->CloseObject(process);
}

void ReadMessageFields(hOBJECT os, cAntispamStatisticsEx& statistics) {
  as::ReadStringProperty(os, statistics.ObjectName, ts::pgOBJECT_NAME);
  as::ReadStringProperty(os, statistics.Subject, ts::pgMESSAGE_SUBJECT);
  as::ReadStringProperty(os, statistics.From, ts::pgMESSAGE_FROM);
  as::ReadStringProperty(os, statistics.MessageInfo, ts::pgMESSAGE_INFO);
  as::ReadStringProperty(os, statistics.MessageId, ts::pgMESSAGE_ID);
}

}  // namespace antispam_impl
