// The task owner object: the host object a task's creator puts into the task's owner property
// (pgTASK_OWNER). Besides being the sender filter of the task's message subscriptions it is the
// host's service broker: it hands out the host services that plug-ins ask for by name.
//
// [host imp] every method. Word 0 of the owner's header points at this table.
#pragma once

#include "sdk/tessel/object.h"

namespace ts {
// The last argument of ObtainService: take the service as it is registered now, without
// waiting for it and whatever its version.
constexpr tDWORD kObtainAnyService = 0xFFFFFFFF;
}  // namespace ts

struct tTaskManagerMethods {
  // Hands out one reference to the service registered under `name` (narrow, zero-terminated,
  // compared exactly). `reserved` must be 0; `requester` is the object on whose behalf the
  // service is asked for (kept for the host's diagnostics, it need not be the owner's child);
  // `options` is kObtainAnyService.
  // /*out*/ service: the service object, or null. A service that is not registered answers
  // errNotFound; a service that refuses the requester answers its own code. In both cases
  // nothing is delivered. Callers test the delivered reference, not only the code: a broker
  // may answer a non-negative code and deliver nothing, which is a failure all the same.
  // Every delivered reference must be given back with ReleaseService, from any thread.
  tERROR(TS_CALL* ObtainService)(hOBJECT owner, tDWORD reserved, hOBJECT requester,
                                 const char* name, hOBJECT* service, tDWORD options);
  // Gives back one reference that ObtainService delivered. `reserved` must be 0. A service the
  // broker did not hand out answers errParameterInvalid and changes nothing.
  tERROR(TS_CALL* ReleaseService)(hOBJECT owner, tDWORD reserved, hOBJECT service);
};
