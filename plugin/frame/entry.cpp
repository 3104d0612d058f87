#include "plugin/frame/entry.h"

#include "plugin/frame/class_registration.h"
#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace as {

int PluginEntry(hOBJECT root, tDWORD reason, tERROR* result_slot) {
  // The operating system's own notifications reach the same entry; they need nothing.
  if (reason != ts::kEntryReasonLoad) return 1;
  SetRoot(root);
  tERROR ignored = 0;
  tERROR& slot = result_slot ? *result_slot : ignored;
  slot = 0;
  if (!root) {
    // The host reads the slot to learn why loading failed: "no error" would mislead it.
    slot = ts::errParameterInvalid;
    return 0;
  }

  slot = RegisterAntispamFilterClass(root);
  if (slot < 0) {
    Trace(root, kTraceError, AS_MARKED("as\tcannot register \"AntispamFilter\" interface"));
    return 0;
  }
  slot = RegisterTaskClass(root);
  if (slot < 0) {
    Trace(root, kTraceError, AS_MARKED("as\tcannot register \"Task\" interface"));
    return 0;
  }
  return 1;
}

}  // namespace as
