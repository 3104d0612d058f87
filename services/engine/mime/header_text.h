// Header values as a reader sees them: unfolded, 8-bit text read in its likely charset, RFC 2047
// encoded words decoded (by the MIME library), all in UTF-8.
//
// The MIME library joins adjacent "B" encoded words of one charset into one base64 text
// before decoding it, and its decoder stops at the first padding: "=?utf-8?B?w6k=?=
// =?utf-8?B?w6k=?=" reads as one "é", the second word lost. Display names and file names go
// the same way. So before the library sees a value, every well-formed B word is rewritten as
// the Q word of the same bytes and charset; the library joins and decodes Q words correctly,
// also a character split across two words.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/engine/mime/message.h"

namespace engine::mime {

// The value without its line breaks (a fold keeps its blank) and without surrounding blanks.
std::string UnfoldHeader(std::string_view raw);

// `value` with every well-formed "=?charset?B?text?=" word written as a Q word of the same
// bytes; everything else as it was.
std::string RewriteBase64Words(std::string_view value);

// The value ready for the library's decoders: 8-bit bytes that are not UTF-8 read in
// `fallback_charset` (guessed when empty) and B words rewritten.
std::string PrepareHeaderValue(std::string_view unfolded, std::string_view fallback_charset);

// The decoded text of an unfolded unstructured value (Subject and the like), UTF-8.
std::string DecodeHeaderText(std::string_view unfolded, std::string_view fallback_charset);

// The mailboxes of an address field (groups flattened), names decoded.
std::vector<Address> ParseAddresses(std::string_view unfolded, std::string_view fallback_charset);

// The file name given by a Content-Disposition or Content-Type value (filename=, name=, with
// RFC 2231 and RFC 2047 forms decoded); empty when none.
std::string FileNameParameter(std::string_view unfolded, bool disposition,
                              std::string_view fallback_charset);

}  // namespace engine::mime
