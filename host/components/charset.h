// MIME charsets decoded through the platform's charset conversion (MultiByteToWideChar), so
// that a charset reads the same wherever the platform knows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Code pages that can stand for `charset` (a MIME charset name, any case; an RFC 2231
// language suffix "*lang" is ignored), the most fitting first; empty for a name this host
// does not know.
std::vector<unsigned> CodePagesOf(std::string_view charset);

// The first code page of `charset` that the platform can convert with, or nullopt.
std::optional<unsigned> PlatformCodePage(std::string_view charset);

// `bytes` in `charset` as UTF-16; nullopt when neither this host nor the platform knows the
// charset. Bytes the charset does not map come out as the platform's replacement character.
std::optional<std::u16string> DecodeCharset(std::string_view charset, std::string_view bytes);

}  // namespace host
