/*
 * Forwards allocation, reallocation and freeing to the services of the root object, which is
 * looked up afresh on each call.
 */
#include "plugin/frame/host_memory.h"

#include "plugin/frame/root.h"
#include "sdk/tessel/result_codes.h"

namespace as {

tERROR HostMemAlloc(void** out, tDWORD bytes) {
  *out = nullptr;
  hOBJECT root = Root();
  if (!root) return ts::errNotInitialized;
  const tERROR err = root->sys->MemAlloc(root, out, bytes);
  if (ts::Failed(err)) *out = nullptr;
  return err;
}

tERROR HostMemRealloc(void** out, void* block, tDWORD bytes) {
  *out = nullptr;
  hOBJECT root = Root();
  if (!root) return ts::errNotInitialized;
  const tERROR err = root->sys->MemRealloc(root, out, block, bytes);
  if (ts::Failed(err)) *out = nullptr;
  return err;
}

tERROR HostMemFree(void* block) {
  // Tested before the root, so freeing an empty string or block answers success even when no root
  // object exists.
  if (!block) return ts::kOk;
  hOBJECT root = Root();
  if (!root) return ts::errNotInitialized;
  return root->sys->MemFree(root, block);
}

}  // namespace as
