// Splitting a URL as a browser would read it, without judging it: where the scheme, the user
// information, the host, the path and the query lie. The pieces are views into the caller's
// text and nothing is decoded here; host_name.h turns the host into its comparable form.
//
// The text is treated as hostile: only its first kMaxUrlBytes are read, so the cost of a split
// is bounded whatever the message wrote.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace url_reputation {

// A longer URL is judged on its first bytes; its host always lies within them in practice,
// and an exact match of a listed URL that long is not worth an unbounded copy.
constexpr size_t kMaxUrlBytes = 8192;

struct UrlParts {
  std::string_view scheme;  // as written, without the colon; empty when there is none
  bool has_authority = false;
  bool has_userinfo = false;  // an '@' in the authority, even with nothing before it
  std::string_view userinfo;
  std::string_view host;  // as written; an IPv6 literal keeps its brackets
  std::string_view port;
  std::string_view path;      // from the first '/' (or '\') after the authority; may be empty
  std::string_view query;     // with its '?', empty when there is none
  std::string_view fragment;  // with its '#'
  // Schemes whose URLs a browser reads with a host (http, https, ftp, ftps, ws, wss); for
  // every other scheme (mailto:, data:, javascript:...) the rest is kept as the path.
  bool web_scheme = false;
};

// The pieces of `url`; nothing when it has no host where one must be, or a port that is not
// a number. A text without a scheme is read as a host followed by a path, the way messages
// write "www.example.com/offer".
std::optional<UrlParts> SplitUrl(std::string_view url);

// True for http, https, ftp, ftps, ws and wss in any case.
bool IsWebScheme(std::string_view scheme);

}  // namespace url_reputation
