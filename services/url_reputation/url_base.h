// The compiled URL base: every list of ours and of the user's, and the Public Suffix List, in
// one flat hash table that is built once and then only read. A base never changes after it is
// built; recompiling makes a new one, and readers keep the one they started with.
//
// Thread safety: a built base may be read from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/url_reputation/host_name.h"
#include "services/url_reputation/url_split.h"

namespace url_reputation {

// How far a listing reaches.
enum class ListScope : uint8_t {
  kUrl,     // one URL: host, path and query, whatever the scheme, port and fragment
  kPrefix,  // one host, and on it every path at or below a path
  kDomain,  // a host and every host below it ("example.com" covers "a.b.example.com")
};

// Where an entry was written, so that a finding can say which line made it.
struct ListOrigin {
  uint32_t file = 0;  // index into UrlBase::Files()
  uint32_t line = 0;
};

// What a list says of what an entry covers.
struct Listing {
  uint8_t category = 0;    // yra::kTbulCategory*
  bool dangerous = false;  // false: known and held safe
  ListOrigin origin;
};

// A path longer than this many segments is judged on its first ones; a listed prefix that lies
// deeper is out of reach (no list of ours needs one).
constexpr size_t kMaxPathProbes = 16;
// Listings are looked for on a host and on at most this many of its parent domains.
constexpr size_t kMaxDomainProbes = 10;

// A URL as the base compares it.
struct UrlFacts {
  UrlParts parts;  // views into the text the facts were made from
  NormalHost host;
  // host.ascii from this offset is the registered domain: the label below the public suffix
  // and the suffix ("example.co.uk" of "www.example.co.uk"); an IP literal is its own.
  // npos when the host is itself a public suffix.
  size_t registered_offset = std::string::npos;

  std::string_view RegisteredDomain() const {
    if (registered_offset == std::string::npos) return {};
    return std::string_view(host.ascii).substr(registered_offset);
  }
};

class UrlBase {
 public:
  // The number of labels of `host`'s public suffix (at least 1 for a name with no rule, the
  // list's default "*"); `host` is lower-case ASCII.
  size_t PublicSuffixLabels(std::string_view host) const;
  // The registered domain of a normalised host as a view into it; empty when the host is a
  // public suffix itself. An IP literal is its own registered domain.
  std::string_view RegisteredDomain(const NormalHost& host) const;

  // The facts of a URL written in a message; nothing when it has no host that can be judged
  // (an opaque scheme, a malformed host). Without `registered_domain` the facts carry none
  // (a lookup in the lists does not need it).
  std::optional<UrlFacts> Examine(std::string_view url, bool registered_domain = true) const;
  // What the lists say of a URL: the most specific dangerous listing that covers it, else the
  // most specific safe one, else nothing.
  std::optional<Listing> Find(const UrlFacts& url) const;
  // Whether the last label of a host name is a top-level suffix the list knows ("com", "de"),
  // which tells a domain written in text from a file name or an abbreviation.
  bool HasKnownTopLevel(std::string_view host) const;
  // Whether the host or a domain above it is a listed redirector (shorteners, click trackers).
  bool IsRedirector(const NormalHost& host) const;

  const std::vector<std::string>& Files() const { return files_; }
  size_t ListingCount() const { return listing_count_; }
  size_t SuffixRuleCount() const { return suffix_rule_count_; }

  class Builder;

  // The base as bytes and back, so that a process can keep a compiled base and the next one
  // read it instead of compiling the lists again (url_base_codec.cpp). Deserialize answers
  // null for bytes that are not a whole, consistent base of this program's form.
  std::string Serialize() const;
  static std::shared_ptr<const UrlBase> Deserialize(std::string_view bytes);

  // Only a builder makes a base; public for make_shared.
  UrlBase() = default;

 private:
  // A key of the table: a name (a host or domain, carrying its suffix rules, its listing and
  // whether it is a redirector), a path prefix on a host, or one URL.
  struct Slot {
    uint64_t hash = 0;
    uint32_t key_offset = 0;
    uint16_t key_length = 0;
    uint8_t kind = 0;  // 0: empty
    uint8_t flags = 0;
    uint32_t listing = 0;  // index into listings_ plus one, 0 for none
  };
  struct HostWalk;

  // A key written in up to three pieces, so that host, path and query need not be joined.
  const Slot* Probe(uint8_t kind, uint64_t hash, std::string_view a, std::string_view b = {},
                    std::string_view c = {}) const;
  const Slot* ProbeName(const HostWalk& walk, std::string_view host, size_t labels) const;
  size_t SuffixLabelsOf(const HostWalk& walk, std::string_view host) const;

  std::vector<Slot> slots_;  // open addressing, a power of two in size
  std::string keys_;         // every key, back to back
  std::vector<Listing> listings_;
  std::vector<std::string> files_;
  size_t max_rule_labels_ = 1;
  size_t listing_count_ = 0;
  size_t suffix_rule_count_ = 0;
};

// Collects rules and entries, then freezes them into a base. Entries are checked as they come:
// each adder answers what is wrong with an entry, or an empty text when it was taken.
class UrlBase::Builder {
 public:
  Builder();

  // A rule line of the Public Suffix List: "com", "*.ck", "!www.ck" (Unicode rules allowed).
  std::string AddSuffixRule(std::string_view rule);
  uint32_t AddFile(std::string name);
  // An entry of a URL list; see bases/README.md for its forms.
  std::string AddListing(std::string_view entry, Listing listing);
  // A redirector's domain (the host and every host below it).
  std::string AddRedirector(std::string_view domain);

  std::shared_ptr<const UrlBase> Build();

 private:
  struct Name {
    uint8_t flags = 0;
    uint32_t listing = 0;  // index plus one
  };
  size_t PublicSuffixLabels(std::string_view host) const;
  uint32_t Merge(uint32_t kept, const Listing& listing);

  std::unordered_map<std::string, Name> names_;
  std::unordered_map<std::string, uint32_t> prefixes_, urls_;  // listing index plus one
  std::vector<Listing> listings_;
  std::vector<std::string> files_;
  size_t max_rule_labels_ = 1;
  size_t suffix_rules_ = 0;
};

}  // namespace url_reputation
