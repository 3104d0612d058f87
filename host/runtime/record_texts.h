// The host reads the report records it defines with its own knowledge of their layout. The
// message log keeps their texts this way, because the bytes it copies only point at them.
#pragma once

#include <map>
#include <string>

#include "sdk/tessel/types.h"

namespace host {

// The named string fields of a record of type `type_id` at `record`, by field name; empty for
// a type whose texts the host does not read.
std::map<std::string, std::u16string> RecordTexts(tDWORD type_id, const void* record);

}  // namespace host
