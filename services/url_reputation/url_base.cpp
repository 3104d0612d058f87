#include "services/url_reputation/url_base.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace url_reputation {

enum class UrlBase::Kind : uint8_t {
  kSuffix,     // a public suffix rule "co.uk"
  kWildcard,   // "*.ck", keyed by what follows the "*."
  kException,  // "!www.ck", keyed without the "!"
  kUrl,
  kPrefix,
  kDomain,
  kRedirector,
};

namespace {

using Kind = UrlBase::Kind;

uint64_t HashOf(Kind kind, std::string_view key) {
  uint64_t h = std::hash<std::string_view>{}(key);
  h ^= (static_cast<uint64_t>(kind) + 1) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

size_t LabelCount(std::string_view host) {
  return static_cast<size_t>(std::count(host.begin(), host.end(), '.')) + 1;
}

// The last `labels` labels of `host` (the whole host when it has no more).
std::string_view LastLabels(std::string_view host, size_t labels) {
  size_t start = host.size();
  for (size_t seen = 0; seen < labels; ++seen) {
    const size_t dot = start == 0 ? std::string_view::npos : host.rfind('.', start - 1);
    if (dot == std::string_view::npos) return host;
    start = dot;
  }
  return host.substr(start + 1);
}

// The Public Suffix List's algorithm: the prevailing rule is an exception rule if one
// matches, else the matching rule with the most labels, else "*". `has` answers whether a
// rule of a kind exists. Only as many labels are walked as the longest rule has, so a host
// of a hundred labels costs no more than one of five.
template <class Has>
size_t SuffixLabelsOf(std::string_view host, size_t max_rule_labels, const Has& has) {
  const size_t labels = LabelCount(host);
  size_t suffix = 1;
  const size_t walk = std::min(labels, max_rule_labels);
  std::string_view shorter;
  for (size_t i = 1; i <= walk; ++i) {
    const std::string_view candidate = LastLabels(host, i);
    if (has(Kind::kException, candidate)) return i - 1;
    if (has(Kind::kSuffix, candidate)) suffix = i;
    if (i >= 2 && has(Kind::kWildcard, shorter)) suffix = i;
    shorter = candidate;
  }
  return suffix;
}

bool IsDotSegment(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}
bool IsDoubleDotSegment(std::string_view segment) {
  if (segment.size() != 2 && segment.size() != 4 && segment.size() != 6) return false;
  std::string lowered(segment);
  for (char& c : lowered)
    if (c == 'E') c = 'e';
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// The path as a browser requests it: backslashes read as slashes, "." and ".." segments
// resolved, "/" for none. A listing and a lookup both go through here, so they meet.
std::string NormalPath(std::string_view path) {
  std::string out = "/";
  if (path.empty()) return out;
  std::vector<size_t> starts;  // where each kept segment begins in `out`
  size_t i = 0;
  while (i < path.size() && (path[i] == '/' || path[i] == '\\')) ++i;
  while (i <= path.size()) {
    size_t end = i;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    const std::string_view segment = path.substr(i, end - i);
    const bool last = end >= path.size();
    if (IsDotSegment(segment)) {
      // nothing to keep
    } else if (IsDoubleDotSegment(segment)) {
      if (!starts.empty()) {
        out.resize(starts.back());
        starts.pop_back();
      }
    } else {
      starts.push_back(out.size());
      out.append(segment);
      if (!last) out.push_back('/');
    }
    if (last) break;
    i = end + 1;
  }
  return out;
}

// host, path and query of a URL: the text its exact listing and its prefixes are keyed by.
std::string KeyOf(const UrlFacts& url, bool with_query) {
  std::string key = url.host.ascii;
  key += NormalPath(url.parts.path);
  if (with_query && url.parts.query.size() > 1) key += url.parts.query;
  return key;
}

}  // namespace

// ---- the built base ---------------------------------------------------------------------------

const UrlBase::Slot* UrlBase::Probe(Kind kind, std::string_view key) const {
  if (slots_.empty()) return nullptr;
  const uint64_t hash = HashOf(kind, key);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.used) return nullptr;
    if (slot.hash == hash && slot.kind == static_cast<uint8_t>(kind) &&
        slot.key_length == key.size() &&
        std::string_view(keys_).substr(slot.key_offset, slot.key_length) == key)
      return &slot;
  }
}

size_t UrlBase::PublicSuffixLabels(std::string_view host) const {
  return SuffixLabelsOf(host, max_rule_labels_, [this](Kind kind, std::string_view key) {
    return Probe(kind, key) != nullptr;
  });
}

std::string_view UrlBase::RegisteredDomain(const NormalHost& host) const {
  if (host.kind != HostKind::kName) return host.ascii;
  const std::string_view name = host.ascii;
  const size_t suffix = PublicSuffixLabels(name);
  if (LabelCount(name) <= suffix) return {};
  return LastLabels(name, suffix + 1);
}

std::optional<UrlFacts> UrlBase::Examine(std::string_view url) const {
  std::optional<UrlParts> parts = SplitUrl(url);
  if (!parts || !parts->has_authority) return std::nullopt;
  std::optional<NormalHost> host = NormaliseHost(parts->host);
  if (!host) return std::nullopt;
  UrlFacts facts{*parts, std::move(*host)};
  const std::string_view registered = RegisteredDomain(facts.host);
  if (!registered.empty()) facts.registered_offset = facts.host.ascii.size() - registered.size();
  return facts;
}

void UrlBase::Consider(Kind kind, std::string_view key, int specificity, int& best_dangerous,
                       std::optional<Listing>& dangerous, int& best_safe,
                       std::optional<Listing>& safe) const {
  const Slot* slot = Probe(kind, key);
  if (!slot) return;
  const Listing& listing = listings_[slot->value];
  if (listing.dangerous) {
    if (specificity > best_dangerous) {
      best_dangerous = specificity;
      dangerous = listing;
    }
  } else if (specificity > best_safe) {
    best_safe = specificity;
    safe = listing;
  }
}

std::optional<Listing> UrlBase::Find(const UrlFacts& url) const {
  std::optional<Listing> dangerous, safe;
  int best_dangerous = -1, best_safe = -1;

  // Most specific first in rank: the exact URL, then the deepest path prefix, then the host
  // and its parent domains from the longest down.
  const std::string key = KeyOf(url, true);
  Consider(Kind::kUrl, key, 3000, best_dangerous, dangerous, best_safe, safe);

  const std::string_view host = url.host.ascii;
  const std::string_view without_query = std::string_view(key).substr(
      0, key.size() - (url.parts.query.size() > 1 ? url.parts.query.size() : 0));
  size_t probes = 0;
  for (size_t end = host.size(); end <= without_query.size() && probes < kMaxPathProbes; ++probes) {
    std::string_view prefix = without_query.substr(0, end);
    if (prefix.size() > host.size() && prefix.back() == '/') prefix.remove_suffix(1);
    Consider(Kind::kPrefix, prefix, 2000 + static_cast<int>(probes), best_dangerous, dangerous,
             best_safe, safe);
    const size_t next = without_query.find('/', end + 1);
    if (next == std::string_view::npos) {
      if (end == without_query.size()) break;
      end = without_query.size();
    } else {
      end = next;
    }
  }

  if (url.host.kind != HostKind::kName) {
    Consider(Kind::kDomain, host, 1000, best_dangerous, dangerous, best_safe, safe);
  } else {
    const size_t labels = LabelCount(host);
    const size_t lowest = labels > kMaxDomainProbes ? labels - kMaxDomainProbes + 1 : 1;
    for (size_t count = labels; count >= lowest; --count)
      Consider(Kind::kDomain, LastLabels(host, count), 1000 + static_cast<int>(count),
               best_dangerous, dangerous, best_safe, safe);
  }
  return dangerous ? dangerous : safe;
}

bool UrlBase::HasKnownTopLevel(std::string_view host) const {
  const size_t dot = host.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view top = host.substr(dot + 1);
  return Probe(Kind::kSuffix, top) || Probe(Kind::kWildcard, top);
}

bool UrlBase::IsRedirector(const NormalHost& host) const {
  const std::string_view name = host.ascii;
  if (host.kind != HostKind::kName) return Probe(Kind::kRedirector, name) != nullptr;
  const size_t labels = LabelCount(name);
  const size_t lowest = labels > kMaxDomainProbes ? labels - kMaxDomainProbes + 1 : 1;
  for (size_t count = labels; count >= lowest; --count)
    if (Probe(Kind::kRedirector, LastLabels(name, count))) return true;
  return false;
}

// ---- building ---------------------------------------------------------------------------------

size_t UrlBase::Builder::KeyHash::operator()(const Key& key) const {
  return static_cast<size_t>(HashOf(key.kind, key.text));
}

UrlBase::Builder::Builder() = default;

bool UrlBase::Builder::Has(Kind kind, std::string_view key) const {
  return entries_.count(Key{kind, std::string(key)}) != 0;
}

size_t UrlBase::Builder::PublicSuffixLabels(std::string_view host) const {
  return SuffixLabelsOf(host, max_rule_labels_,
                        [this](Kind kind, std::string_view key) { return Has(kind, key); });
}

std::string UrlBase::Builder::AddSuffixRule(std::string_view rule) {
  Kind kind = Kind::kSuffix;
  if (rule.starts_with("!")) {
    kind = Kind::kException;
    rule.remove_prefix(1);
  } else if (rule.starts_with("*.")) {
    kind = Kind::kWildcard;
    rule.remove_prefix(2);
  }
  if (rule.find('*') != std::string_view::npos)
    return "a wildcard may only stand as the first label";
  std::optional<NormalHost> host = NormaliseHost(rule);
  if (!host || host->kind != HostKind::kName) return "not a domain name";
  const size_t labels = LabelCount(host->ascii) + (kind == Kind::kWildcard ? 1 : 0);
  max_rule_labels_ = std::max(max_rule_labels_, labels);
  if (entries_.emplace(Key{kind, std::move(host->ascii)}, 0).second) ++suffix_rules_;
  return {};
}

uint32_t UrlBase::Builder::AddFile(std::string name) {
  files_.push_back(std::move(name));
  return static_cast<uint32_t>(files_.size() - 1);
}

std::string UrlBase::Builder::AddListing(std::string_view entry, Listing listing) {
  Kind kind;
  std::string key;
  if (entry.find("://") != std::string_view::npos) {
    std::optional<UrlParts> parts = SplitUrl(entry);
    if (!parts || parts->scheme.empty() || !parts->web_scheme)
      return "a listed URL needs a web scheme (http, https, ftp, ftps) and a host";
    std::optional<NormalHost> host = NormaliseHost(parts->host);
    if (!host) return "the host of the URL is not a valid host name or address";
    UrlFacts facts{*parts, std::move(*host)};
    kind = Kind::kUrl;
    key = KeyOf(facts, true);
  } else {
    if (entry.starts_with("*.")) entry.remove_prefix(2);
    const size_t slash = entry.find_first_of("/\\");
    std::optional<NormalHost> host = NormaliseHost(entry.substr(0, slash));
    if (!host) return "not a valid host name or address";
    if (slash == std::string_view::npos) {
      kind = Kind::kDomain;
      key = host->ascii;
      if (!listing.dangerous && host->kind == HostKind::kName &&
          LabelCount(key) <= PublicSuffixLabels(key))
        return "a public suffix cannot be held safe as a whole: it covers everyone's sites";
    } else {
      if (entry.find_first_of("?#") != std::string_view::npos)
        return "a path prefix holds no query or fragment (list the whole URL with its scheme)";
      UrlFacts facts;
      facts.parts.path = entry.substr(slash);
      facts.host = std::move(*host);
      kind = Kind::kPrefix;
      key = KeyOf(facts, false);
      if (key.back() == '/') key.pop_back();
    }
  }

  auto [it, added] = entries_.emplace(Key{kind, std::move(key)}, 0);
  if (added) {
    listings_.push_back(listing);
    it->second = static_cast<uint32_t>(listings_.size() - 1);
    return {};
  }
  // Listed twice: a dangerous listing outweighs a safe one; otherwise the first one stays.
  Listing& kept = listings_[it->second];
  if (listing.dangerous && !kept.dangerous) kept = listing;
  return {};
}

std::string UrlBase::Builder::AddRedirector(std::string_view domain) {
  if (domain.starts_with("*.")) domain.remove_prefix(2);
  if (domain.find_first_of("/\\") != std::string_view::npos)
    return "a redirector is listed by its domain, without a path";
  std::optional<NormalHost> host = NormaliseHost(domain);
  if (!host) return "not a valid host name or address";
  entries_.emplace(Key{Kind::kRedirector, std::move(host->ascii)}, 0);
  return {};
}

std::shared_ptr<const UrlBase> UrlBase::Builder::Build() {
  auto base = std::make_shared<UrlBase>();
  size_t capacity = std::bit_ceil(std::max<size_t>(16, entries_.size() * 2));
  base->slots_.resize(capacity);
  size_t key_bytes = 0;
  for (const auto& [key, value] : entries_) key_bytes += key.text.size();
  base->keys_.reserve(key_bytes);
  for (const auto& [key, value] : entries_) {
    const uint64_t hash = HashOf(key.kind, key.text);
    size_t i = hash & (capacity - 1);
    while (base->slots_[i].used) i = (i + 1) & (capacity - 1);
    Slot& slot = base->slots_[i];
    slot.hash = hash;
    slot.key_offset = static_cast<uint32_t>(base->keys_.size());
    slot.key_length = static_cast<uint16_t>(key.text.size());
    slot.kind = static_cast<uint8_t>(key.kind);
    slot.used = true;
    slot.value = value;
    base->keys_ += key.text;
  }
  base->listings_ = std::move(listings_);
  base->files_ = std::move(files_);
  base->max_rule_labels_ = max_rule_labels_;
  base->listing_count_ = base->listings_.size();
  base->suffix_rule_count_ = suffix_rules_;
  entries_.clear();
  return base;
}

}  // namespace url_reputation
