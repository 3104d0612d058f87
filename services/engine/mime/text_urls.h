// URLs written in text, found as a mail reader finds the ones it turns into links:
//   - a web or FTP scheme ("http://", "https://", "ftp://", "ftps://", any case) not preceded
//     by a letter or digit, or "www." at the start of a word (not after a dot, "@", "/" or
//     "-"), followed by at least one character of a host;
//   - the URL runs to the first blank, control character, "<", ">", "\"", "`", or a blank or
//     punctuation mark of the wider Unicode ranges (no-break and ideographic spaces, CJK
//     commas and full stops); letters of any script belong to it (IDN hosts);
//   - then, as long as one applies: a trailing ".", ",", ";", ":", "!" or "?" is dropped, and so
//     is a trailing ")", "]" or "}" that closes no bracket opened inside the URL, and a trailing
//     "'" that closes no quote opened inside it.
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine::mime {

struct TextUrl {
  size_t begin = 0;  // offsets into the text
  size_t size = 0;
};

// The URLs of `text` in order, at most `max_count`.
std::vector<TextUrl> FindTextUrls(std::string_view text, size_t max_count);

// The host of a URL as kept in a Link ("http://user@Host.example:80/x" and "www.host/x"
// alike), lower case; empty when it has none.
std::string UrlHost(std::string_view url);

}  // namespace engine::mime
