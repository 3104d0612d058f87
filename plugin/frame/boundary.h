// Where a component interface method returns to its caller, whatever its body threw becomes a
// general result code. Both handlers must be called inside a catch block:
//
//   catch (...) { return as::ExceptionToResultTraced(locator, "ns::Class::Method"); }
#pragma once

#include "sdk/tessel/types.h"
#include "sdk/yra/base.h"

namespace as {

tERROR ExceptionToResult() noexcept;

// As ExceptionToResult, and writes the exception to the component tracer at level 300 behind
// `prefix` (null reads as empty). Without a tracer it answers untraced.
tERROR ExceptionToResultTraced(yra::IServiceLocator* locator, const char* prefix) noexcept;

}  // namespace as
