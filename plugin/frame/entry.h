// The library entry, as the host calls it: (root object in the place of the module handle,
// reason, pointer to the result slot). Answers 1 or 0; 0 on reason 100 means loading failed.
#pragma once

#include "sdk/tessel/types.h"

namespace as {

int PluginEntry(hOBJECT root, tDWORD reason, tERROR* result_slot);

}  // namespace as
