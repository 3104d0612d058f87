/*
 * Turns a host as written in a URL into one comparable spelling, and back into Unicode for
 * display. NormaliseHost sends bracketed text to the IPv6 path; other text is percent-decoded,
 * converted to ASCII by libidn2 when it holds non-ASCII bytes, lower-cased, checked label by label
 * and, if its last label is a number, read as IPv4. The steps depend on this order, since each
 * check relies on the form the previous step left.
 */
#include "services/url_reputation/host_name.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <cstdlib>
#include <memory>

namespace url_reputation {

namespace {

// libidn2 allocates the strings it returns, so they go back through idn2_free rather than delete.
struct IdnFree {
  void operator()(char* text) const { idn2_free(text); }
};
using IdnText = std::unique_ptr<char, IdnFree>;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%70aypal.com" reaches the same host as "paypal.com" in a browser.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it stays as it is, and IsHostChar later refuses the host.
    // Decoding runs once: "%2570" becomes "%70", which is refused for the same reason.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// WHATWG's "ends in a number": such a host is an IPv4 address or no host at all.
bool EndsInNumber(std::string_view host) {
  const size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  // Only a lower-case "0x" is looked for, because the caller has folded the name by now.
  if (last.size() >= 2 && last[0] == '0' && last[1] == 'x') {
    for (char c : last.substr(2))
      if (HexValue(c) < 0) return false;
    return true;
  }
  for (char c : last)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<NormalHost> NormaliseIPv6(std::string_view written) {
  const std::string inner(written.substr(1, written.size() - 2));
  in6_addr address{};
  // Parsing and printing again gives every spelling of an address one text:
  // "[2001:DB8:0:0:0:0:0:1]" comes out as "[2001:db8::1]".
  if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET6, &address, text, sizeof text)) return std::nullopt;
  NormalHost host;
  host.kind = HostKind::kIPv6;
  host.ascii = std::string("[") + text + "]";
  return host;
}

}  // namespace

std::optional<NormalHost> NormaliseHost(std::string_view written) {
  if (written.empty()) return std::nullopt;
  if (written.front() == '[') {
    if (written.size() < 3 || written.back() != ']') return std::nullopt;
    return NormaliseIPv6(written);
  }

  NormalHost host;
  // Decoding comes before the scan for high bytes, so "%C3%BC" counts as Unicode just as the raw
  // letter does.
  std::string name = PercentDecoded(written);
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) host.written_in_unicode = true;
  if (host.written_in_unicode) {
    // Non-transitional IDNA2008 with the UTS #46 mapping first, which also folds case and
    // the ideographic full stops; the transitional mapping as a second try, as browsers do.
    char* converted = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()),
                            reinterpret_cast<uint8_t**>(&converted),
                            IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
      // Frees whatever the first try left before the pointer is used again.
      IdnText discard(converted);
      converted = nullptr;
      rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()),
                          reinterpret_cast<uint8_t**>(&converted),
                          IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
    }
    IdnText owned(converted);
    if (rc != IDN2_OK || !owned) return std::nullopt;
    name = owned.get();
  }
  // A pure ASCII name never went through libidn2, so its case is folded here.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only one trailing dot is the root's; a second leaves an empty label, refused below.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > kMaxHostBytes) return std::nullopt;

  size_t label_start = 0;
  // The loop runs one step past the end so that the last label is closed too: "a.bc" is measured
  // at i = 1 (length 1) and at i = 4 (length 2).
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '.') {
      if (!IsHostChar(name[i])) return std::nullopt;
      continue;
    }
    const size_t length = i - label_start;
    if (length == 0 || length > kMaxLabelBytes) return std::nullopt;
    if (name.compare(label_start, 4, "xn--") == 0) host.has_punycode = true;
    label_start = i + 1;
  }

  if (EndsInNumber(name)) {
    in_addr address{};
    if (inet_aton(name.c_str(), &address) == 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof text)) return std::nullopt;
    host.kind = HostKind::kIPv4;
    host.written_as_number = name != text;
    host.ascii = text;
    host.has_punycode = false;
    return host;
  }
  host.ascii = std::move(name);
  return host;
}

std::string UnicodeHost(std::string_view ascii) {
  if (ascii.find("xn--") == std::string_view::npos) return std::string(ascii);
  const std::string input(ascii);
  char* converted = nullptr;
  const int rc = idn2_to_unicode_8z8z(input.c_str(), &converted, 0);
  IdnText owned(converted);
  // A failed decode falls back to the ASCII form, so the caller has a host to show either way.
  if (rc != IDN2_OK || !owned) return input;
  return owned.get();
}

}  // namespace url_reputation
