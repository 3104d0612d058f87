// Blocks of the host heap, reached through the root object. Everything that crosses the host
// boundary or lives in a record the host copies must come from here, so that the host (or the
// other side of a record copy) can free it.
#pragma once

#include "sdk/tessel/object.h"

namespace as {

// Without a root object nothing is allocated and the answer is errNotInitialized; `*out` is
// null after any failure. Otherwise the answer is the host's.
tERROR HostMemAlloc(void** out, tDWORD bytes);
// A null `block` allocates. On failure the old block stays valid and untouched.
tERROR HostMemRealloc(void** out, void* block, tDWORD bytes);
// A null block is nothing to free (answer 0).
tERROR HostMemFree(void* block);

}  // namespace as
