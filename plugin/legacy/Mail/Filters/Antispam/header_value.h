// Finding a header line in the raw header block of a message (0x2090100B, the header lines
// each with its CR LF) and taking its value.
#pragma once

#include "sdk/tessel/object.h"

namespace antispam_impl {

// Looks in the header block of the view `os` for the first line that begins with `name`, a
// colon and a space, matched exactly; the value is the rest of that line up to its CR LF.
// `found` tells whether such a line is there, `value` receives its value (it is cleared
// first).
//
// errParameterInvalid for a null `os` or an empty name, and when the line found has no CR LF
// after it (`found` is then set and `value` empty); the read's result when the block cannot
// be read; else 0.
tERROR FindHeaderValue(hOBJECT os, const tHostString& name, bool& found, tHostString& value);

}  // namespace antispam_impl
