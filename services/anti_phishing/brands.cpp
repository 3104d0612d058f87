/*
 * Turns the brand and lure lists into lookup tables and one pattern database, then answers
 * questions about domains, hosts and texts from them. Compile() builds a set in stages: it reads
 * the lists, opens the spoof checker, fills the tables and compiles the patterns, and hands the
 * set out only if no stage reported a problem. The tables and the name patterns refer to a brand
 * by its index in brands_, which is also what callers get back. After that only the pool of
 * scratch spaces still changes, under its own mutex.
 */
#include "services/anti_phishing/brands.h"

#include <hs/hs.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <fstream>

#include "services/anti_phishing/literal_matcher.h"
#include "services/url_reputation/host_name.h"

namespace anti_phishing {

namespace {

namespace fs = std::filesystem;
using url_reputation::HostKind;

// The compiled names and lures, in the data folder.
constexpr const char* kKeptFile = "brands.compiled";
using url_reputation::NormaliseHost;

// Returns a view into the caller's buffer and copies nothing, so the result lives no longer than
// that buffer.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The '\r' is dropped at the end only: files are read in binary mode, so a line of a CRLF file
  // still carries it.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Keeps empty parts: "a--b" split at '-' gives "a", "" and "b", and an empty text gives one empty
// part. The result therefore has at least one element, which Compile() relies on when it takes
// labels.front().
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Copies the labels into strings of their own, because domain_starts_ keeps them after the text
// they came from is gone.
std::vector<std::string> Labels(std::string_view host) {
  std::vector<std::string> labels;
  for (std::string_view label : Split(host, '.')) labels.emplace_back(label);
  return labels;
}

// Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as word bytes, so a name
// followed directly by an accented letter is not taken for a whole word.
bool IsWordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80;
}

// Changes ASCII letters only, so the byte length stays the same. The capital form of a name can
// then share the length stored in its Pattern.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Calls `line(number, text)` for each line that is not blank or a comment.
template <class Line>
bool ForEachEntry(const fs::path& path, const Line& line) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text;
  for (uint32_t number = 1; std::getline(in, text); ++number) {
    // A byte order mark can only stand at the start of the file; left in place it would become
    // part of the first brand name or hide a leading '#'.
    if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    const std::string_view entry = Trim(text);
    if (entry.empty() || entry.starts_with("#")) continue;
    // The number counts blank and comment lines too, so that it matches what an editor shows.
    line(number, entry);
  }
  // Reaching the end sets the fail and end bits but not the bad bit, so a file read to its end
  // gives true and only a real read error gives false.
  return !in.bad();
}

}  // namespace

BrandSet::BrandSet() = default;

// Also cleans up a set that Compile() gave up on halfway, hence the null checks. Scratch spaces on
// loan are not in the pool, so no scan may be running by now; a caller ensures that by holding its
// shared pointer during the scan.
BrandSet::~BrandSet() {
  for (hs_scratch* scratch : scratch_pool_) hs_free_scratch(scratch);
  if (prototype_) hs_free_scratch(prototype_);
  if (database_) hs_free_database(database_);
  if (spoof_) uspoof_close(spoof_);
}

// Collects the problems of all the lists before giving up, so one run reports them together. Each
// early return leaves result.set null, and the half-built set is freed with its shared pointer.
BrandSet::CompileResult BrandSet::Compile(const Options& options,
                                          const url_reputation::UrlBase& base) {
  CompileResult result;
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<BrandSet> set(new BrandSet());
  auto& problems = result.problems;

  auto read_brands = [&](const fs::path& path) {
    const bool read = ForEachEntry(path, [&](uint32_t number, std::string_view entry) {
      const std::string where = path.string() + ":" + std::to_string(number) + ": ";
      const size_t bar = entry.find('|');
      if (bar == std::string_view::npos) {
        problems.push_back(where + "a brand is written \"Name[, Name...] | domain [domain...]\"");
        return;
      }
      Brand brand;
      for (std::string_view name : Split(entry.substr(0, bar), ','))
        if (!Trim(name).empty()) brand.names.emplace_back(Trim(name));
      std::string_view domains = Trim(entry.substr(bar + 1));
      // Remembered because the loop below uses up `domains`. It separates a line that names no
      // domain from one whose domains were all refused.
      const bool wrote_domain = !domains.empty();
      while (!domains.empty()) {
        const size_t blank = domains.find_first_of(" \t");
        std::string_view domain = domains.substr(0, blank);
        // "~outlook.com": the brand's domain, but its name is an ordinary word.
        const bool ordinary = domain.starts_with("~");
        if (ordinary) domain.remove_prefix(1);
        // Trimming the remainder removes the whole run of blanks, so the next round starts on a
        // domain and the loop ends once nothing is left.
        domains =
            blank == std::string_view::npos ? std::string_view() : Trim(domains.substr(blank));
        std::optional<url_reputation::NormalHost> host = NormaliseHost(domain);
        if (!host || host->kind != HostKind::kName || base.RegisteredDomain(*host) != host->ascii) {
          problems.push_back(where +
                             "not a registered domain (a name right below a public "
                             "suffix): " +
                             std::string(domain));
          continue;
        }
        brand.domains.push_back(host->ascii);
        // Pushed together with the domain, so that both vectors keep the same length and index d
        // below means the same domain in each.
        brand.distinctive.push_back(!ordinary);
      }
      if (brand.names.empty() || !wrote_domain) {
        problems.push_back(where + "a brand needs a name and a domain");
        return;
      }
      if (brand.domains.empty()) return;  // its domains are reported above
      // The position here becomes the brand's index in every table, so brands_ must not be
      // reordered once the tables are filled.
      set->brands_.push_back(std::move(brand));
    });
    if (!read) problems.push_back(path.string() + ": cannot be read");
  };
  auto read_lures = [&](const fs::path& path) {
    const bool read = ForEachEntry(
        path, [&](uint32_t, std::string_view entry) { set->lures_.emplace_back(entry); });
    if (!read) problems.push_back(path.string() + ": cannot be read");
  };

  std::error_code error;
  const fs::path shipped = options.bases_dir / "phishing";
  // Read without an existence check, so a missing file is reported as a problem. The other three
  // lists are optional, and the user's entries are added to the shipped ones instead of replacing
  // them.
  read_brands(shipped / "brands.list");
  if (fs::exists(shipped / "lures.list", error)) read_lures(shipped / "lures.list");
  if (!options.data_dir.empty()) {
    const fs::path own = options.data_dir / "phishing";
    if (fs::exists(own / "brands.list", error)) read_brands(own / "brands.list");
    if (fs::exists(own / "lures.list", error)) read_lures(own / "lures.list");
  }

  UErrorCode status = U_ZERO_ERROR;
  set->spoof_ = uspoof_open(&status);
  // Each step runs only if the one before succeeded. The restriction level is the only check
  // switched on, and MixesScripts() tests for exactly that bit.
  if (U_SUCCESS(status)) uspoof_setChecks(set->spoof_, USPOOF_RESTRICTION_LEVEL, &status);
  if (U_SUCCESS(status)) uspoof_setRestrictionLevel(set->spoof_, USPOOF_HIGHLY_RESTRICTIVE);
  if (U_FAILURE(status))
    problems.push_back(std::string("the spoof checker cannot be made: ") + u_errorName(status));
  // Must come before the tables are filled: Skeleton() needs an open spoof checker.
  if (!problems.empty()) return result;

  std::vector<std::string> expressions;
  std::vector<unsigned> flags;
  for (size_t index = 0; index < set->brands_.size(); ++index) {
    const Brand& brand = set->brands_[index];
    for (size_t d = 0; d < brand.domains.size(); ++d) {
      const std::string& domain = brand.domains[d];
      // emplace() keeps an existing entry, so when two brands list the same domain the first one
      // read owns it, and shipped brands are read before the user's.
      set->owner_.emplace(domain, index);
      set->domain_skeletons_.emplace(set->Skeleton(domain), index);
      std::vector<std::string> labels = Labels(domain);
      // A copy and not a reference, since `labels` is moved away further down while this is still
      // needed.
      const std::string label = labels.front();
      // With the minimum of 4 bytes, "ups" stays out of both label tables. Its whole domain is
      // still entered in the domain tables and in domain_starts_.
      if (label.size() >= kMinBrandLabelBytes && brand.distinctive[d]) {
        set->labels_.emplace(label, index);
        set->label_skeletons_.emplace(set->Skeleton(label), index);
      }
      set->domain_starts_.emplace(label, std::make_pair(index, std::move(labels)));
    }
    for (const std::string& name : brand.names) {
      expressions.push_back(name);
      flags.push_back(0);
      // Scan() uses the match id as an index into patterns_, so patterns_ must grow in step with
      // `expressions`: one entry for each expression, in the same order.
      set->patterns_.push_back({name.size(), index});
      // A name already in capitals gets one pattern, while "Acme" gets two, "Acme" and "ACME",
      // both leading to the same brand.
      if (std::string upper = Upper(name); upper != name) {
        expressions.push_back(std::move(upper));
        flags.push_back(0);
        set->patterns_.push_back({name.size(), index});
      }
    }
  }
  for (const std::string& lure : set->lures_) {
    expressions.push_back(lure);
    // One report is enough for a lure, as it only sets a flag. Names do without
    // HS_FLAG_SINGLEMATCH: a first hit inside a longer word is rejected, and a later whole-word
    // hit must still be reported.
    flags.push_back(HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH);
    set->patterns_.push_back({lure.size(), std::string::npos});
  }
  if (!expressions.empty()) {
    // Kept in the data folder between runs; without one it is compiled every time.
    const fs::path kept = options.data_dir.empty() ? fs::path() : options.data_dir / kKeptFile;
    std::string why;
    set->database_ = LiteralDatabase(expressions, flags, kept, why);
    if (!set->database_) {
      problems.push_back("the brand names and lures cannot be compiled: " + why);
      return result;
    }
    // The prototype is never scanned with; AcquireScratch() clones it for each scan that finds the
    // pool empty.
    if (hs_alloc_scratch(set->database_, &set->prototype_) != HS_SUCCESS) {
      problems.push_back("no scratch space for the brand names and lures");
      return result;
    }
  }
  result.set = std::move(set);
  return result;
}

// Tables and queries both go through this function, so like is compared with like. If ICU fails,
// the text itself is returned and matches only a table entry of the same spelling.
std::string BrandSet::Skeleton(std::string_view text) const {
  std::string out(text.size() * 2 + 8, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uspoof_getSkeletonUTF8(spoof_, 0, text.data(), static_cast<int32_t>(text.size()),
                                          out.data(), static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the length it needs, so the second call fits. The status must be
    // reset first, because ICU functions do nothing when handed a failure.
    out.assign(static_cast<size_t>(length) + 1, '\0');
    status = U_ZERO_ERROR;
    length = uspoof_getSkeletonUTF8(spoof_, 0, text.data(), static_cast<int32_t>(text.size()),
                                    out.data(), static_cast<int32_t>(out.size()), &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(length));
  // Skeletons keep case ("0" becomes "O"), hosts have none: compare them in lower case.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<size_t> BrandSet::OwnerOf(std::string_view registered_domain) const {
  auto it = owner_.find(registered_domain);
  if (it == owner_.end()) return std::nullopt;
  return it->second;
}

BrandSet::Imitation BrandSet::Imitates(std::string_view registered_unicode,
                                       std::string_view registered_ascii) const {
  // A brand's own domain would match its own skeleton, so it has to be ruled out before any
  // comparison.
  if (registered_ascii.empty() || OwnerOf(registered_ascii)) return {};
  const std::string skeleton = Skeleton(registered_unicode);
  if (auto it = domain_skeletons_.find(skeleton); it != domain_skeletons_.end())
    return {Resemblance::kConfusable, it->second};
  // The label below the suffix: "paypa1.net" imitates paypal.com under another suffix.
  const std::string_view label_unicode = registered_unicode.substr(0, registered_unicode.find('.'));
  const std::string_view label_skeleton = std::string_view(skeleton).substr(0, skeleton.find('.'));
  if (auto it = label_skeletons_.find(label_skeleton); it != label_skeletons_.end()) {
    // With the brand domain "acme.com", "acme.net" has a listed label and is kSameName.
    // "acrne.net" has the same skeleton, since "m" and "rn" look alike, but its label is not
    // listed, so it is kConfusable.
    const bool same = labels_.count(label_unicode) != 0;
    return {same ? Resemblance::kSameName : Resemblance::kConfusable, it->second};
  }
  return {};
}

std::optional<BrandSet::NameInHost> BrandSet::NamedInHost(std::string_view host,
                                                          std::string_view registered) const {
  if (registered.empty() || registered.size() > host.size()) return std::nullopt;
  // Cuts by length alone, so `registered` must be the tail of `host`. For
  // "login.acme.com.evil.example" with "evil.example", 27 - 12 - 1 leaves the 14 bytes
  // "login.acme.com". The case of equal lengths is split off because the subtraction would wrap
  // around.
  const std::string_view outside = host.size() > registered.size()
                                       ? host.substr(0, host.size() - registered.size() - 1)
                                       : std::string_view();
  const std::vector<std::string> labels =
      outside.empty() ? std::vector<std::string>() : Labels(outside);
  // Whole domains are looked for at every position before single labels are, because they are the
  // stronger result. In "login.acme.com" the label at i = 1 starts "acme.com", and 1 + 2 labels
  // fit into the 3 there are.
  for (size_t i = 0; i < labels.size(); ++i) {
    auto [first, last] = domain_starts_.equal_range(labels[i]);
    for (auto it = first; it != last; ++it) {
      const std::vector<std::string>& domain = it->second.second;
      if (i + domain.size() <= labels.size() &&
          std::equal(domain.begin(), domain.end(), labels.begin() + static_cast<long>(i)))
        return NameInHost{it->second.first, true};
    }
  }
  auto named = [this](std::string_view label) -> std::optional<size_t> {
    // A label without '-' comes back as a single part, so this covers whole labels too.
    for (std::string_view token : Split(label, '-')) {
      if (auto it = labels_.find(token); it != labels_.end()) return it->second;
    }
    return std::nullopt;
  };
  for (const std::string& label : labels)
    if (std::optional<size_t> brand = named(label)) return NameInHost{*brand, false};
  // The registered label itself only in its parts: as a whole it is Imitates()'s to judge.
  const std::string_view own = registered.substr(0, registered.find('.'));
  if (own.find('-') != std::string_view::npos)
    if (std::optional<size_t> brand = named(own)) return NameInHost{*brand, false};
  return std::nullopt;
}

bool BrandSet::MixesScripts(std::string_view unicode_host) const {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t checks = uspoof_check2UTF8(
      spoof_, unicode_host.data(), static_cast<int32_t>(unicode_host.size()), nullptr, &status);
  // When the check itself fails the answer is false, so an ICU error adds no suspicion to a host.
  return U_SUCCESS(status) && (checks & USPOOF_RESTRICTION_LEVEL) != 0;
}

// Hyperscan forbids two scans at once in one scratch space, so each scan borrows its own. The pool
// grows to the highest number of simultaneous scans. Cloning is done after the lock is released,
// and null means that it failed.
hs_scratch* BrandSet::AcquireScratch() const {
  {
    std::lock_guard lock(scratch_mutex_);
    if (!scratch_pool_.empty()) {
      hs_scratch* scratch = scratch_pool_.back();
      scratch_pool_.pop_back();
      return scratch;
    }
  }
  hs_scratch* scratch = nullptr;
  if (hs_clone_scratch(prototype_, &scratch) != HS_SUCCESS) return nullptr;
  return scratch;
}

void BrandSet::ReleaseScratch(hs_scratch* scratch) const {
  std::lock_guard lock(scratch_mutex_);
  scratch_pool_.push_back(scratch);
}

TextFacts BrandSet::Scan(std::string_view text) const {
  TextFacts facts;
  if (!database_ || text.empty()) return facts;
  if (text.size() > kMaxScanBytes) text = text.substr(0, kMaxScanBytes);
  hs_scratch* scratch = AcquireScratch();
  if (!scratch) return facts;

  // One flag per brand folds repeated matches into one and yields the indexes in ascending order.
  std::vector<bool> named(brands_.size(), false);
  struct Context {
    std::string_view text;
    const std::vector<Pattern>* patterns;
    TextFacts* facts;
    std::vector<bool>* named;
  } context{text, &patterns_, &facts, &named};
  // Hyperscan takes a plain function pointer, so the lambda captures nothing and gets its state
  // through `data`. Returning 0 lets the scan go on.
  auto on_match = [](unsigned id, unsigned long long, unsigned long long to, unsigned,
                     void* data) -> int {
    auto& c = *static_cast<Context*>(data);
    const Pattern& pattern = (*c.patterns)[id];
    // Lures skip the word-boundary test below, so a phrase also counts when it touches other
    // letters.
    if (pattern.brand == std::string::npos) {
      c.facts->asks_for_account_action = true;
      return 0;
    }
    const size_t end = static_cast<size_t>(to);
    // Hyperscan does not report the start unless asked, but a literal has a fixed length. "Acme
    // Bank" in "my Acme Bank." ends at 12, so it starts at 12 - 9 = 3; its neighbours are a blank
    // and a full stop, and the name counts.
    const size_t start = end - pattern.length;
    if (start > 0 && IsWordByte(c.text[start - 1])) return 0;
    if (end < c.text.size() && IsWordByte(c.text[end])) return 0;
    (*c.named)[pattern.brand] = true;
    return 0;
  };
  hs_scan(database_, text.data(), static_cast<unsigned>(text.size()), 0, scratch, on_match,
          &context);
  ReleaseScratch(scratch);
  for (size_t i = 0; i < named.size(); ++i)
    if (named[i]) facts.brands_named.push_back(i);
  return facts;
}

}  // namespace anti_phishing
