// Texts of the general and platform result codes, and the mapping of host result codes into the
// general space that the component interfaces speak.
#pragma once

#include "sdk/tessel/types.h"

namespace as {

// Never null; codes outside the tables get the table's default text.
const char16_t* ResultText(tERROR code) noexcept;

// Host codes that the general space names differently are mapped; every other code passes
// unchanged, so the low failure codes shared by both spaces keep their meaning.
tERROR ToYraResult(tERROR host_code) noexcept;

}  // namespace as
