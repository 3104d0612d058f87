// Content-Transfer-Encoding undone, with the output capped.
//
// Base64 has a decoder of its own: the MIME library's stops at the first padding it meets, so
// a body made of several padded pieces (one per line, as some senders write it) loses all but
// the first, and a last group of two or three letters without padding is dropped. Ours reads
// as mail readers do: letters outside the alphabet (line breaks, blanks, stray bytes) are
// skipped, "=" closes the group it ends, and decoding goes on after it; a last group without
// padding gives the bytes it holds.
//
// Quoted-printable is decoded here too, byte for byte as the library's decoder does it (which
// goes through a state machine per byte, and is most of the time a QP text part takes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "services/engine/mime/message.h"

namespace engine::mime {

// Appends the decoded bytes to `out` until it holds `max_bytes`; false when that cut them.
bool DecodeBase64(std::string_view encoded, size_t max_bytes, std::string& out);

// The same for quoted-printable.
bool DecodeQuotedPrintable(std::string_view encoded, size_t max_bytes, std::string& out);

// The same for every encoding (identity copies).
bool DecodeTransfer(std::string_view encoded, Encoding encoding, size_t max_bytes,
                    std::string& out);

}  // namespace engine::mime
