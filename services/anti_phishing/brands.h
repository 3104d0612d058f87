// The protected brands: the names a message may use to impersonate one, the domains that really
// are the brand's, and what imitating them looks like (ICU's confusable skeletons). Also the
// lure phrases with which phishing asks for account action. Compiled from
// <bases>/phishing/{brands,lures}.list and the user's lists of the same names in <data>/phishing/;
// the forms are described in bases/README.md.
//
// Thread safety: a compiled set is only read, from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/url_reputation/url_base.h"

struct hs_database;
struct hs_scratch;
struct USpoofChecker;

namespace anti_phishing {

// A text longer than this is scanned on its first bytes (a message's first text part is
// read no further, see mail_session.h).
constexpr size_t kMaxScanBytes = 65536;
// Brand labels shorter than this ("ups", "fb") are too common inside other names to count
// when they appear there, as are labels the list marks as ordinary words; the whole domains
// still count as imitated.
constexpr size_t kMinBrandLabelBytes = 4;

struct Brand {
  std::vector<std::string> names;    // as the list writes them ("PayPal", "Bank of America")
  std::vector<std::string> domains;  // registered domains, ASCII
  // Per domain: whether its first label names the brand inside other hosts; not so for a
  // label that is an ordinary word ("outlook", "live").
  std::vector<bool> distinctive;
};

// What the text of a message says, as far as brands are concerned.
struct TextFacts {
  std::vector<size_t> brands_named;      // indexes into Brands(), each once, in order of index
  bool asks_for_account_action = false;  // a lure phrase
};

class BrandSet {
 public:
  ~BrandSet();
  BrandSet(const BrandSet&) = delete;
  BrandSet& operator=(const BrandSet&) = delete;

  struct Options {
    std::filesystem::path bases_dir;  // must hold phishing/brands.list
    std::filesystem::path data_dir;   // may be empty
  };
  struct CompileResult {
    std::shared_ptr<const BrandSet> set;  // null when anything was wrong
    std::vector<std::string> problems;    // "<file>:<line>: <what>"
  };
  // The domains are checked against the base's Public Suffix List: each must be registered.
  static CompileResult Compile(const Options& options, const url_reputation::UrlBase& base);

  const std::vector<Brand>& Brands() const { return brands_; }

  // The brand that owns a registered domain (ASCII), if any.
  std::optional<size_t> OwnerOf(std::string_view registered_domain) const;

  // How a registered domain that no brand owns resembles a brand's.
  enum class Resemblance {
    kNone,
    kConfusable,  // looks the same as a brand's domain or its name ("paypa1.com", Cyrillic)
    kSameName,    // the brand's own name under a suffix the brand does not own
  };
  struct Imitation {
    Resemblance resemblance = Resemblance::kNone;
    size_t brand = 0;
  };
  // `registered_unicode` is the registered domain in its Unicode form, `registered_ascii` the
  // same in ASCII. Costs one skeleton of ICU's spoof checker.
  Imitation Imitates(std::string_view registered_unicode, std::string_view registered_ascii) const;

  // The brand whose distinctive label is a whole label or a '-'-separated part of a label of
  // `host` outside its registered domain, or of the registered domain's own label
  // ("paypal.com.evil.example", "paypal-login.example"); `whole_domain` when the brand's
  // entire domain appears as labels of the host.
  struct NameInHost {
    size_t brand = 0;
    bool whole_domain = false;
  };
  std::optional<NameInHost> NamedInHost(std::string_view host, std::string_view registered) const;

  // Whether a Unicode host mixes scripts in a way no single-language name does (ICU's
  // highly restrictive level).
  bool MixesScripts(std::string_view unicode_host) const;

  // Brand names and lure phrases in a text; only the first kMaxScanBytes are read. Names
  // match as the list writes them or in capitals, as whole words; lures in any case.
  TextFacts Scan(std::string_view text) const;

 private:
  BrandSet();
  std::string Skeleton(std::string_view text) const;

  std::vector<Brand> brands_;
  std::vector<std::string> lures_;
  std::map<std::string, size_t, std::less<>> owner_;  // registered domain -> brand
  std::map<std::string, size_t, std::less<>> domain_skeletons_;
  std::map<std::string, size_t, std::less<>> label_skeletons_;
  std::map<std::string, size_t, std::less<>> labels_;  // distinctive label -> brand
  // First label of a brand's domain -> the brand and the domain's labels.
  std::multimap<std::string, std::pair<size_t, std::vector<std::string>>, std::less<>>
      domain_starts_;

  struct Pattern {
    size_t length;
    size_t brand;  // or npos for a lure
  };
  std::vector<Pattern> patterns_;
  hs_database* database_ = nullptr;
  USpoofChecker* spoof_ = nullptr;

  // Scratch space of the pattern matcher, one per concurrent scan, kept for reuse.
  hs_scratch* AcquireScratch() const;
  void ReleaseScratch(hs_scratch* scratch) const;
  hs_scratch* prototype_ = nullptr;
  mutable std::mutex scratch_mutex_;
  mutable std::vector<hs_scratch*> scratch_pool_;
};

}  // namespace anti_phishing
