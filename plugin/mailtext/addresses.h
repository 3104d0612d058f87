// E-mail addresses in header text and in training tokens: the extraction the recipient check
// runs over the To and CC fields, the fallback that cuts the To line out of the raw header
// block, and the normalisation of one token before it goes on a per-user list.
//
// No state survives a call; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/records/container_vectors.h"
#include "sdk/tessel/object.h"

namespace antispam_impl {

// The longest address copied into the list; a longer match is cut to this many characters.
constexpr size_t kMaxAddressLength = 254;
// Addresses taken from one text at most. A header field is bounded only by the message, and
// every address found costs a host string and a pass of the recipient rules.
constexpr size_t kMaxAddressesPerText = 4096;

// Appends every address found in `text` (zero-terminated UTF-16; null is the empty text) to
// `addresses`, in text order and in the case in which it stands. A match followed by a double
// quote is a display name that repeats the address in angle brackets, so it is left out. An
// address must stand apart from the words around it: a letter of any script right before or
// after it makes it part of a word (address_regex_traits.h). The expression is compiled once
// for the process. Regular-expression failures are traced through `tracer` at level 300 and
// end the scan; what was appended stays.
// Answers true when at least one address was appended.
bool ParseAddressesToList(hOBJECT tracer, const tWCHAR* text, as::records::StringVector& addresses);

// The To line ("To:" and the field value, without the line end and without folded
// continuation lines) of the raw header block of `message`, into `out`. False, with `out`
// untouched, when the block cannot be read, holds no To line after a line end, or the line
// does not end. A To header on the very first line of the block is not found.
bool GetFieldToFromHeaders(hOBJECT message, tHostString& out);

// The bare address of a training token: the text inside the last angle brackets, or the whole
// token without them, upper-cased (ASCII only), with the type prefix "SMTP:" skipped where the
// address begins with it (after blanks); "SMTP:" anywhere else, in a display name say, is
// text. ":" becomes empty; a directory name written as ":/O=..." gets its "EX" type prefix
// back.
std::string ExtractAddressFromToken(std::string token);

// `text` without the address delimiters (quotes, blanks, separators, brackets, line ends) at
// either end.
std::string_view TrimAddressDelimiters(std::string_view text);

// What training puts on a list for one token: ExtractAddressFromToken, then trimmed.
std::string NormaliseAddressToken(std::string_view token);

// The tokens of an address list as training gets it (the sender and reply address, or the To
// and CC fields, joined by "; "): the text cut at every ',' and ';' that stands outside double
// quotes, comments in parentheses and angle brackets, so that "Smith, John" <j@x.com> stays
// one token. A quote, comment or bracket that never closes is plain text: from there on the
// text is cut at every separator. Tokens are views of `text`, in order; there is always one
// more token than separators cut.
std::vector<std::string_view> SplitAddressList(std::string_view text);

// Whether a normalised token names someone a list can hold: an address with an '@', or a
// directory name "EX:/O=...". Group names ("Undisclosed recipients:") and bare display names
// are not.
bool IsTrainableAddress(std::string_view address);

}  // namespace antispam_impl
