// Reading the header fields the built-in tests judge: dates, mailboxes, message ids, hosts.
//
// These readers are strict where mail software that follows the standard never fails
// (a date names its zone, a weekday agrees with its date) and forgiving elsewhere, because
// their findings count against a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace as::engine::rules {

bool EqualsNoCase(std::string_view a, std::string_view b);

// A date-time as RFC 5322 writes it (obsolete forms included: two-digit years, zone names),
// as seconds since 1970 in UTC. Nothing when the text is not such a date, names no zone,
// has a field out of range or gives a weekday the date does not fall on.
std::optional<std::int64_t> ParseMailDate(std::string_view text);

// The stamp a Received field ends with, after its last ';'.
std::optional<std::int64_t> ParseReceivedDate(std::string_view received);

struct Mailbox {
  std::string display;  // without quotes, trimmed; empty when there is none
  std::string address;  // local@domain as written
};

// The first mailbox of an address field: "Name <a@b>", "a@b (Name)" or "a@b".
Mailbox ParseMailbox(std::string_view field);

// The domain of an address, lower-cased; empty when it has none.
std::string DomainOf(std::string_view address);

// Whether two domains belong together: equal, or one a subdomain of the other.
bool DomainsRelated(std::string_view a, std::string_view b);

// Whether a display name names a domain (bare or in an address) unrelated to `domain`.
bool NameCitesOtherDomain(std::string_view display, std::string_view domain);

// "<left@right>" with no space and both sides non-empty.
bool ValidMessageId(std::string_view value);

// The host of a URL ("scheme://user@host:port/..." or "www.host/..."), lower-cased.
std::string UrlHost(std::string_view url);

}  // namespace as::engine::rules
