// The host components around mail messages: message streams (interface 10), their
// object-system views (interface 12) and process-info objects (interface 99).
#pragma once

#include "host/runtime/host.h"

namespace host {

void InstallMessageComponents(Host& host);

}  // namespace host
