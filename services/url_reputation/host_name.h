// The comparable form of a host: what two spellings of one host have in common. Internationalised
// names are compared in their ASCII (Punycode) form, IP literals in their canonical form, names
// in lower case without the root's trailing dot.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace url_reputation {

// The longest name DNS can resolve; a longer one is not a host anyone can reach.
constexpr size_t kMaxHostBytes = 253;
constexpr size_t kMaxLabelBytes = 63;

enum class HostKind { kName, kIPv4, kIPv6 };

struct NormalHost {
  // Lower-case ASCII: labels in Punycode, "192.0.2.1", "[2001:db8::1]".
  std::string ascii;
  HostKind kind = HostKind::kName;
  bool written_in_unicode = false;  // the message wrote non-ASCII characters
  bool has_punycode = false;        // a label of the ASCII form begins with "xn--"
  bool written_as_number = false;   // an IPv4 address written otherwise than as a dotted quad
};

// Nothing when the text cannot be a host: characters no host holds, empty or over-long labels,
// a number that is no IPv4 address, a name IDNA refuses.
std::optional<NormalHost> NormaliseHost(std::string_view written);

// The Unicode (UTF-8) form of an ASCII host, for comparing what a reader sees; the ASCII form
// itself when it holds no Punycode label or a label does not decode.
std::string UnicodeHost(std::string_view ascii);

}  // namespace url_reputation
