// The local-database id of a banned message, kept in the message itself: the ban writes it
// into a header line so that the message can be unbanned later by showing it again.
#pragma once

#include <string_view>

#include "sdk/tessel/object.h"

namespace antispam_impl {

// Sets "X-QIVFlt-LocalDatabaseId" of the view `os` to `id` in decimal digits.
// errParameterInvalid for a null `os`, else the write's result.
tERROR WriteLocalDatabaseId(hOBJECT os, tQWORD id);

// Reads the id back from the header. `id` becomes all ones first and keeps that on failure:
// errParameterInvalid for a null `os` (the id is then not touched), errNotFound when the
// header is missing or its value is no id. Traces go out on behalf of `tracer`.
tERROR TryGetLocalDatabaseId(hOBJECT tracer, hOBJECT os, tQWORD& id);

// The header value as an id: an optional '+' or '-', then one or more decimal digits and
// nothing else, at most 2^64 - 1; with '-' the id is the 64-bit two's complement of the
// number. False for anything else.
bool ParseLocalDatabaseId(std::u16string_view text, tQWORD& id);

}  // namespace antispam_impl
