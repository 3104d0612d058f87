#include "services/url_reputation/url_base.h"

#include <algorithm>
#include <array>
#include <bit>

namespace url_reputation {

namespace {

constexpr uint8_t kNameKey = 1, kPrefixKey = 2, kUrlKey = 3;

// What a name key carries besides its listing.
constexpr uint8_t kSuffixRule = 1;     // "co.uk"
constexpr uint8_t kWildcardRule = 2;   // "*.ck", kept on "ck"
constexpr uint8_t kExceptionRule = 4;  // "!www.ck", kept on "www.ck"
constexpr uint8_t kRedirector = 8;

// A host has at most this many labels (253 bytes, one letter and a dot each).
constexpr size_t kMaxLabels = kMaxHostBytes / 2 + 1;

// Keys are hashed with FNV-1a so that a walk gets every key it probes from one pass: the
// suffixes of a host (hashed from its last byte backwards) and the prefixes of host and path
// (hashed forwards). The state is mixed before it picks a slot.
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t Feed(uint64_t state, std::string_view bytes) {
  for (unsigned char c : bytes) state = (state ^ c) * kFnvPrime;
  return state;
}
uint64_t FeedBackwards(uint64_t state, std::string_view bytes) {
  for (size_t i = bytes.size(); i-- > 0;)
    state = (state ^ static_cast<unsigned char>(bytes[i])) * kFnvPrime;
  return state;
}
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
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

bool NeedsNormalPath(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos) return true;
  for (size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', dot + 1))
    if (dot > 0 && path[dot - 1] == '/') return true;
  for (size_t pct = path.find('%'); pct != std::string_view::npos; pct = path.find('%', pct + 1))
    if (pct + 2 < path.size() && path[pct + 1] == '2' && (path[pct + 2] | 0x20) == 'e') return true;
  return false;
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

// The path of a URL as keys hold it, normalised only when it needs to be.
std::string_view PathOf(std::string_view path, std::string& storage) {
  if (!NeedsNormalPath(path)) return path;
  storage = NormalPath(path);
  return storage;
}

// The Public Suffix List's algorithm: the prevailing rule is an exception rule if one
// matches, else the matching rule with the most labels, else "*". `flags(i)` answers the rule
// flags of the last i labels. Only as many labels are walked as the longest rule has, so a
// host of a hundred labels costs no more than one of five.
template <class Flags>
size_t SuffixLabelsWith(size_t labels, size_t max_rule_labels, const Flags& flags) {
  size_t suffix = 1;
  uint8_t shorter = 0;
  const size_t walk = std::min(labels, max_rule_labels);
  for (size_t i = 1; i <= walk; ++i) {
    const uint8_t here = flags(i);
    if (here & kExceptionRule) return i - 1;
    if (here & kSuffixRule) suffix = i;
    if (shorter & kWildcardRule) suffix = i;
    shorter = here;
  }
  return suffix;
}

}  // namespace

// The labels of a host and the hash of each of its suffixes, from one backward pass.
struct UrlBase::HostWalk {
  // Only [1, labels] is written and read: the arrays are left uninitialised on purpose, a
  // lookup makes two walks and zeroing them would cost more than the walk.
  size_t labels = 0;
  std::array<uint16_t, kMaxLabels + 1> start;  // start[k]: where the last k labels begin
  std::array<uint64_t, kMaxLabels + 1> hash;   // hash[k]: of the last k labels

  explicit HostWalk(std::string_view host) {
    uint64_t state = kFnvBasis;
    for (size_t i = host.size(); i-- > 0;) {
      if (host[i] == '.' && labels < kMaxLabels) {
        ++labels;
        start[labels] = static_cast<uint16_t>(i + 1);
        hash[labels] = state;
      }
      state = (state ^ static_cast<unsigned char>(host[i])) * kFnvPrime;
    }
    if (labels < kMaxLabels && !host.empty()) {
      ++labels;
      start[labels] = 0;
      hash[labels] = state;
    }
  }
};

// ---- the built base ---------------------------------------------------------------------------

const UrlBase::Slot* UrlBase::Probe(uint8_t kind, uint64_t hash, std::string_view a,
                                    std::string_view b, std::string_view c) const {
  if (slots_.empty()) return nullptr;
  const uint64_t mixed = Mix(hash);
  const size_t length = a.size() + b.size() + c.size();
  const size_t mask = slots_.size() - 1;
  for (size_t i = mixed & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.kind == 0) return nullptr;
    if (slot.hash != mixed || slot.kind != kind || slot.key_length != length) continue;
    const std::string_view key = std::string_view(keys_).substr(slot.key_offset, length);
    if (key.substr(0, a.size()) == a && key.substr(a.size(), b.size()) == b &&
        key.substr(a.size() + b.size()) == c)
      return &slot;
  }
}

const UrlBase::Slot* UrlBase::ProbeName(const HostWalk& walk, std::string_view host,
                                        size_t labels) const {
  return Probe(kNameKey, walk.hash[labels], host.substr(walk.start[labels]));
}

size_t UrlBase::SuffixLabelsOf(const HostWalk& walk, std::string_view host) const {
  return SuffixLabelsWith(walk.labels, max_rule_labels_, [&](size_t i) -> uint8_t {
    const Slot* slot = ProbeName(walk, host, i);
    return slot ? slot->flags : 0;
  });
}

size_t UrlBase::PublicSuffixLabels(std::string_view host) const {
  return SuffixLabelsOf(HostWalk(host), host);
}

std::string_view UrlBase::RegisteredDomain(const NormalHost& host) const {
  if (host.kind != HostKind::kName) return host.ascii;
  const std::string_view name = host.ascii;
  const HostWalk walk(name);
  const size_t suffix = SuffixLabelsOf(walk, name);
  if (walk.labels <= suffix) return {};
  return name.substr(walk.start[suffix + 1]);
}

std::optional<UrlFacts> UrlBase::Examine(std::string_view url, bool registered_domain) const {
  std::optional<UrlParts> parts = SplitUrl(url);
  if (!parts || !parts->has_authority) return std::nullopt;
  std::optional<NormalHost> host = NormaliseHost(parts->host);
  if (!host) return std::nullopt;
  UrlFacts facts{*parts, std::move(*host)};
  if (!registered_domain) return facts;
  const std::string_view registered = RegisteredDomain(facts.host);
  if (!registered.empty()) facts.registered_offset = facts.host.ascii.size() - registered.size();
  return facts;
}

std::optional<Listing> UrlBase::Find(const UrlFacts& url) const {
  int best_dangerous = -1, best_safe = -1;
  const Listing* dangerous = nullptr;
  const Listing* safe = nullptr;
  auto consider = [&](const Slot* slot, int specificity) {
    if (!slot || slot->listing == 0) return;
    const Listing& listing = listings_[slot->listing - 1];
    int& best = listing.dangerous ? best_dangerous : best_safe;
    if (specificity <= best) return;
    best = specificity;
    (listing.dangerous ? dangerous : safe) = &listing;
  };

  // Ranked by specificity: the exact URL, then the deepest path prefix, then the host and its
  // parent domains from the longest down.
  const std::string_view host = url.host.ascii;
  std::string storage;
  std::string_view path = PathOf(url.parts.path, storage);
  uint64_t state = Feed(kFnvBasis, host);
  consider(Probe(kPrefixKey, state, host), 2000);
  size_t probes = 1;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' && i > 0 && probes < kMaxPathProbes) {
      consider(Probe(kPrefixKey, state, host, path.substr(0, i)), 2000 + static_cast<int>(probes));
      ++probes;
    }
    state = (state ^ static_cast<unsigned char>(path[i])) * kFnvPrime;
  }
  if (path.size() > 1 && path.back() != '/' && probes < kMaxPathProbes)
    consider(Probe(kPrefixKey, state, host, path), 2000 + static_cast<int>(probes));
  const std::string_view query = url.parts.query.size() > 1 ? url.parts.query : std::string_view();
  consider(Probe(kUrlKey, Feed(state, query), host, path, query), 3000);

  if (url.host.kind != HostKind::kName) {
    consider(Probe(kNameKey, FeedBackwards(kFnvBasis, host), host), 1000);
  } else {
    const HostWalk walk(host);
    const size_t lowest = walk.labels > kMaxDomainProbes ? walk.labels - kMaxDomainProbes + 1 : 1;
    for (size_t labels = walk.labels; labels >= lowest; --labels)
      consider(ProbeName(walk, host, labels), 1000 + static_cast<int>(labels));
  }
  if (dangerous) return *dangerous;
  if (safe) return *safe;
  return std::nullopt;
}

bool UrlBase::HasKnownTopLevel(std::string_view host) const {
  const size_t dot = host.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view top = host.substr(dot + 1);
  const Slot* slot = Probe(kNameKey, FeedBackwards(kFnvBasis, top), top);
  return slot && (slot->flags & (kSuffixRule | kWildcardRule)) != 0;
}

bool UrlBase::IsRedirector(const NormalHost& host) const {
  const std::string_view name = host.ascii;
  if (host.kind != HostKind::kName) {
    const Slot* slot = Probe(kNameKey, FeedBackwards(kFnvBasis, name), name);
    return slot && (slot->flags & kRedirector);
  }
  const HostWalk walk(name);
  const size_t lowest = walk.labels > kMaxDomainProbes ? walk.labels - kMaxDomainProbes + 1 : 1;
  for (size_t labels = walk.labels; labels >= lowest; --labels) {
    const Slot* slot = ProbeName(walk, name, labels);
    if (slot && (slot->flags & kRedirector)) return true;
  }
  return false;
}

// ---- building ---------------------------------------------------------------------------------

UrlBase::Builder::Builder() = default;

size_t UrlBase::Builder::PublicSuffixLabels(std::string_view host) const {
  return SuffixLabelsWith(LabelCount(host), max_rule_labels_, [&](size_t i) -> uint8_t {
    auto it = names_.find(std::string(LastLabels(host, i)));
    return it == names_.end() ? 0 : it->second.flags;
  });
}

std::string UrlBase::Builder::AddSuffixRule(std::string_view rule) {
  uint8_t flag = kSuffixRule;
  if (rule.starts_with("!")) {
    flag = kExceptionRule;
    rule.remove_prefix(1);
  } else if (rule.starts_with("*.")) {
    flag = kWildcardRule;
    rule.remove_prefix(2);
  }
  if (rule.find('*') != std::string_view::npos)
    return "a wildcard may only stand as the first label";
  std::optional<NormalHost> host = NormaliseHost(rule);
  if (!host || host->kind != HostKind::kName) return "not a domain name";
  const size_t labels = LabelCount(host->ascii) + (flag == kWildcardRule ? 1 : 0);
  max_rule_labels_ = std::max(max_rule_labels_, labels);
  Name& name = names_[std::move(host->ascii)];
  if (!(name.flags & flag)) ++suffix_rules_;
  name.flags |= flag;
  return {};
}

uint32_t UrlBase::Builder::AddFile(std::string name) {
  files_.push_back(std::move(name));
  return static_cast<uint32_t>(files_.size() - 1);
}

// Listed twice: a dangerous listing outweighs a safe one; otherwise the first one stays.
uint32_t UrlBase::Builder::Merge(uint32_t kept, const Listing& listing) {
  if (kept == 0) {
    listings_.push_back(listing);
    return static_cast<uint32_t>(listings_.size());
  }
  Listing& old = listings_[kept - 1];
  if (listing.dangerous && !old.dangerous) old = listing;
  return kept;
}

std::string UrlBase::Builder::AddListing(std::string_view entry, Listing listing) {
  if (entry.find("://") != std::string_view::npos) {
    std::optional<UrlParts> parts = SplitUrl(entry);
    if (!parts || parts->scheme.empty() || !parts->web_scheme)
      return "a listed URL needs a web scheme (http, https, ftp, ftps) and a host";
    std::optional<NormalHost> host = NormaliseHost(parts->host);
    if (!host) return "the host of the URL is not a valid host name or address";
    std::string key = host->ascii;
    std::string storage;
    key += PathOf(parts->path, storage);
    if (parts->query.size() > 1) key += parts->query;
    uint32_t& kept = urls_[std::move(key)];
    kept = Merge(kept, listing);
    return {};
  }
  if (entry.starts_with("*.")) entry.remove_prefix(2);
  const size_t slash = entry.find_first_of("/\\");
  std::optional<NormalHost> host = NormaliseHost(entry.substr(0, slash));
  if (!host) return "not a valid host name or address";
  if (slash == std::string_view::npos) {
    if (!listing.dangerous && host->kind == HostKind::kName &&
        LabelCount(host->ascii) <= PublicSuffixLabels(host->ascii))
      return "a public suffix cannot be held safe as a whole: it covers everyone's sites";
    Name& name = names_[std::move(host->ascii)];
    name.listing = Merge(name.listing, listing);
    return {};
  }
  if (entry.find_first_of("?#") != std::string_view::npos)
    return "a path prefix holds no query or fragment (list the whole URL with its scheme)";
  std::string key = host->ascii;
  std::string storage;
  const std::string_view path = PathOf(entry.substr(slash), storage);
  key += path;
  if (key.back() == '/') key.pop_back();
  uint32_t& kept = prefixes_[std::move(key)];
  kept = Merge(kept, listing);
  return {};
}

std::string UrlBase::Builder::AddRedirector(std::string_view domain) {
  if (domain.starts_with("*.")) domain.remove_prefix(2);
  if (domain.find_first_of("/\\") != std::string_view::npos)
    return "a redirector is listed by its domain, without a path";
  std::optional<NormalHost> host = NormaliseHost(domain);
  if (!host) return "not a valid host name or address";
  names_[std::move(host->ascii)].flags |= kRedirector;
  return {};
}

std::shared_ptr<const UrlBase> UrlBase::Builder::Build() {
  auto base = std::make_shared<UrlBase>();
  const size_t entries = names_.size() + prefixes_.size() + urls_.size();
  const size_t capacity = std::bit_ceil(std::max<size_t>(16, entries * 2));
  base->slots_.resize(capacity);
  auto place = [&](uint8_t kind, uint64_t hash, const std::string& key, uint8_t flags,
                   uint32_t listing) {
    const uint64_t mixed = Mix(hash);
    size_t i = mixed & (capacity - 1);
    while (base->slots_[i].kind != 0) i = (i + 1) & (capacity - 1);
    Slot& slot = base->slots_[i];
    slot.hash = mixed;
    slot.key_offset = static_cast<uint32_t>(base->keys_.size());
    slot.key_length = static_cast<uint16_t>(key.size());
    slot.kind = kind;
    slot.flags = flags;
    slot.listing = listing;
    base->keys_ += key;
  };
  for (const auto& [key, name] : names_)
    place(kNameKey, FeedBackwards(kFnvBasis, key), key, name.flags, name.listing);
  for (const auto& [key, listing] : prefixes_)
    place(kPrefixKey, Feed(kFnvBasis, key), key, 0, listing);
  for (const auto& [key, listing] : urls_) place(kUrlKey, Feed(kFnvBasis, key), key, 0, listing);
  base->listings_ = std::move(listings_);
  base->files_ = std::move(files_);
  base->max_rule_labels_ = max_rule_labels_;
  base->listing_count_ = base->listings_.size();
  base->suffix_rule_count_ = suffix_rules_;
  names_.clear();
  prefixes_.clear();
  urls_.clear();
  return base;
}

}  // namespace url_reputation
