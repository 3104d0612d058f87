// Reading a string property of a host object into a host string.
#pragma once

#include "sdk/tessel/types.h"

namespace as {

// The property's text as UTF-16 in `str`, read into the string's own buffer and read again
// once the buffer has grown when the text did not fit. Without an object the string is
// cleared and the answer is 0. A property id whose type is no string type answers
// errParameterInvalid and leaves the string untouched; any other failure is the host's answer
// and leaves the length as it was (the buffer may have grown).
tERROR ReadStringProperty(hOBJECT obj, tHostString& str, tPROPID id);

}  // namespace as
