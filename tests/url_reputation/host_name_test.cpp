// The comparable form of hosts: one form for every spelling of one host, none for what is no
// host at all.
#include <gtest/gtest.h>

#include <string>

#include "services/url_reputation/host_name.h"

namespace {

using url_reputation::HostKind;
using url_reputation::kMaxHostBytes;
using url_reputation::kMaxLabelBytes;
using url_reputation::NormaliseHost;

// One spelling and the outcome expected of it. The kind and the three flags are compared only
// where ascii is set, so a row for no host leaves them at their defaults.
struct HostCase {
  std::string written;
  const char* ascii = nullptr;  // null: no host
  HostKind kind = HostKind::kName;
  bool unicode = false;
  bool punycode = false;
  bool number = false;
};

// Joins count labels of length bytes with dots, which makes count * length + count - 1 bytes:
// Labels(4, 63) is 255 bytes long, Labels(1, 63) is 63 and has no dot.
std::string Labels(size_t count, size_t length) {
  std::string host;
  for (size_t i = 0; i < count; ++i) {
    if (i) host += '.';
    host += std::string(length, 'a');
  }
  return host;
}

TEST(NormaliseHost, GivesEverySpellingOfAHostOneForm) {
  // The number rows all name one address: 3232235777 is 192 * 2^24 + 168 * 2^16 + 1 * 2^8 + 1,
  // 0xC0 and octal 0300 are 192, and 0xA8 and octal 0250 are 168.
  const HostCase cases[] = {
      {"Example.COM.", "example.com", HostKind::kName, false, false, false},
      {"%70aypal.com", "paypal.com", HostKind::kName, false, false, false},
      {"bücher.de", "xn--bcher-kva.de", HostKind::kName, true, true, false},
      {"B%C3%BCcher.DE", "xn--bcher-kva.de", HostKind::kName, true, true, false},
      {"xn--bcher-kva.de", "xn--bcher-kva.de", HostKind::kName, false, true, false},
      {"例え。テスト", "xn--r8jz45g.xn--zckzah", HostKind::kName, true, true, false},
      {"mail_relay.example.org", "mail_relay.example.org", HostKind::kName, false, false, false},
      {"192.168.1.1", "192.168.1.1", HostKind::kIPv4, false, false, false},
      {"3232235777", "192.168.1.1", HostKind::kIPv4, false, false, true},
      {"0xC0.0xA8.1.1", "192.168.1.1", HostKind::kIPv4, false, false, true},
      {"0300.0250.01.01", "192.168.1.1", HostKind::kIPv4, false, false, true},
      {"[2001:DB8:0:0:0:0:0:1]", "[2001:db8::1]", HostKind::kIPv6, false, false, false},
      {"999.example", "999.example", HostKind::kName, false, false, false},
      // What no host can be.
      {"exa mple.com", nullptr},
      {"example..com", nullptr},
      {".example.com", nullptr},
      {"evil.example%2Fpath", nullptr},
      {"1.2.3.999", nullptr},
      {"0x1g.1.1.1", nullptr},
      {"[not-an-address]", nullptr},
      {"[]", nullptr},
      {"", nullptr},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.written);
    const auto host = NormaliseHost(c.written);
    // A refused host has no form to look into, so the row ends here, before the result is
    // dereferenced.
    if (!c.ascii) {
      EXPECT_FALSE(host);
      continue;
    }
    ASSERT_TRUE(host);
    EXPECT_EQ(host->ascii, c.ascii);
    EXPECT_EQ(host->kind, c.kind);
    EXPECT_EQ(host->written_in_unicode, c.unicode);
    EXPECT_EQ(host->has_punycode, c.punycode);
    EXPECT_EQ(host->written_as_number, c.number);
  }
}

TEST(NormaliseHost, RefusesNamesBeyondTheCapsAtTheirBoundaries) {
  // A label and a name of exactly the longest length DNS allows are a host; a byte more is not.
  EXPECT_TRUE(NormaliseHost(Labels(1, kMaxLabelBytes) + ".example"));
  // The whole name stays short here, so only the cap on a label can refuse it.
  EXPECT_FALSE(NormaliseHost(Labels(1, kMaxLabelBytes + 1) + ".example"));
  // Four labels of 63 give 255 bytes, cut down to the cap. With a cap of 253 the last label keeps
  // 61 bytes, so the 'a' added below makes a label of 62, still allowed, and only the total length
  // is exceeded.
  const std::string longest = Labels(4, 63).substr(0, kMaxHostBytes);
  ASSERT_EQ(longest.size(), kMaxHostBytes);
  EXPECT_TRUE(NormaliseHost(longest));
  EXPECT_FALSE(NormaliseHost(longest + "a"));
  // The root's dot does not count: it is still the same host.
  ASSERT_TRUE(NormaliseHost(longest + "."));
  // The form comes back without the dot, so both spellings compare equal.
  EXPECT_EQ(NormaliseHost(longest + ".")->ascii, longest);
}

TEST(UnicodeHost, DecodesPunycodeLabelsAndKeepsWhatDoesNotDecode) {
  EXPECT_EQ(url_reputation::UnicodeHost("xn--bcher-kva.de"), "bücher.de");
  EXPECT_EQ(url_reputation::UnicodeHost("www.example.com"), "www.example.com");
  // Nothing follows the prefix that could be decoded, so the label comes back as it was written.
  EXPECT_EQ(url_reputation::UnicodeHost("xn--.example"), "xn--.example");
}

}  // namespace
