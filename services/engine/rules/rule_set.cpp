/*
 * Turns a list of rules into matcher databases and scans messages with them. Compile groups the
 * patterns by target and builds one database per group, and Index then derives the lookup tables
 * and the meta rule order that Scan relies on. A pattern's matcher id is its rule's index in
 * rules_, so the order of rules_ must not change once databases exist. Scan collects outcomes in
 * one array of flags indexed by rule: pattern matches first, then built-in tests, then meta rules,
 * which read the flags set before them. The flagged rules with a score become the hits.
 */
#include "services/engine/rules/rule_set.h"

#include <hs/hs.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <utility>

#include "services/engine/rules/builtin_tests.h"

namespace as::engine::rules {
namespace {

// Starts at 1 because a workspace's generation 0 means that it has not been prepared for a set
// yet.
std::atomic<std::uint64_t> g_next_generation{1};

// ASCII only: field names are ASCII, and the locale's tolower costs a call per byte.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

unsigned MatcherFlags(unsigned flags) {
  // Each rule counts once per message, so the matcher may stop following a pattern at its
  // first match; that is also what keeps the scan linear in the text.
  unsigned hs_flags = HS_FLAG_SINGLEMATCH;
  if (flags & kCaseless) hs_flags |= HS_FLAG_CASELESS;
  if (flags & kDotAll) hs_flags |= HS_FLAG_DOTALL;
  if (flags & kMultiline) hs_flags |= HS_FLAG_MULTILINE;
  return hs_flags;
}

// The labels are indexed by the enum's value, so a new target needs its label at the same
// position.
std::string TargetLabel(TargetKind kind, std::string_view header) {
  static constexpr std::array<std::string_view, kTargetKinds> kLabels = {
      "header", "headers", "body", "html", "rawbody", "url", "message", "meta"};
  std::string label(kLabels[static_cast<std::size_t>(kind)]);
  if (kind == TargetKind::Header) label += " " + std::string(header);
  return label;
}

// What a thread needs to scan, kept from one scan to the next so that a scan allocates
// little: the matcher's scratch space, grown to fit every database of the last set the thread
// scanned, and buffers for the rule states and the header block. A thread scans one message at
// a time, so nothing else ever uses them concurrently.
class ScanWorkspace {
 public:
  ~ScanWorkspace() {
    if (scratch_) hs_free_scratch(scratch_);
  }

  // hs_alloc_scratch enlarges an existing scratch when a database needs more, so passing each
  // database in turn leaves one scratch that fits them all. The generation is recorded after the
  // last success, so a failed attempt is repeated at the thread's next scan.
  hs_scratch_t* ScratchFor(std::uint64_t generation, const auto& databases) {
    if (generation != generation_) {
      for (const auto& d : databases) {
        if (hs_alloc_scratch(d.db, &scratch_) != HS_SUCCESS) return nullptr;
      }
      generation_ = generation;
    }
    return scratch_;
  }

  std::vector<char> fired;
  std::vector<char> stack;
  std::string block;

 private:
  hs_scratch_t* scratch_ = nullptr;
  std::uint64_t generation_ = 0;
};

// Returning 0 lets the scan go on to other rules; any other value would stop it and make hs_scan
// report something other than success.
int OnMatch(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* context) {
  // Ids are rule indexes; a loaded database whose ids go further is damaged, not trusted.
  auto& fired = *static_cast<std::vector<char>*>(context);
  if (id < fired.size()) fired[id] = 1;
  return 0;
}

}  // namespace

// Hashes the lower-cased bytes, FNV-1a style, so that names NoCaseEqual holds equal, such as
// "Subject" and "SUBJECT", get the same hash.
std::size_t RuleSet::NoCaseHash::operator()(std::string_view s) const {
  std::size_t h = 1469598103934665603ull;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(Lower(c))) * 1099511628211ull;
  return h;
}

bool RuleSet::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
  // The size test comes first because std::equal reads as many bytes of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

RuleSet::RuleSet() : generation_(g_next_generation.fetch_add(1)) {
  // 0 is a valid index into dbs_, so "no database" has to be -1.
  db_of_kind_.fill(-1);
}

// Also releases the databases of a set that is given up halfway, since Compile holds the set in a
// shared_ptr from the start.
RuleSet::~RuleSet() {
  for (const Database& d : dbs_) hs_free_database(d.db);
}

std::shared_ptr<const RuleSet> RuleSet::Compile(std::vector<Rule> rules,
                                                std::vector<RuleError>& errors) {
  std::shared_ptr<RuleSet> set(new RuleSet());
  set->rules_ = std::move(rules);

  // One database per target; header targets by lower-cased field name.
  std::map<std::pair<TargetKind, std::string>, std::vector<unsigned>> groups;
  for (std::size_t i = 0; i < set->rules_.size(); ++i) {
    const Rule& rule = set->rules_[i];
    // A rule with an empty pattern joins no group; it can still fire through a built-in test or a
    // meta expression.
    if (rule.pattern.empty()) continue;
    // Lower-casing puts rules for "Subject" and "subject" into one database; two would collide in
    // header_db_ and be refused by Index.
    const std::string header = rule.target == TargetKind::Header ? LowerCopy(rule.header) : "";
    groups[{rule.target, header}].push_back(static_cast<unsigned>(i));
  }

  // The caller's list may already hold errors, so success is judged by growth from here.
  const std::size_t errors_before = errors.size();
  for (auto& [key, ids] : groups) {
    // A failed compile names one expression; set it aside and try again, so that one run
    // reports every pattern that does not compile.
    for (;;) {
      std::vector<const char*> expressions;
      std::vector<unsigned> flags;
      for (const unsigned id : ids) {
        expressions.push_back(set->rules_[id].pattern.c_str());
        flags.push_back(MatcherFlags(set->rules_[id].flags));
      }
      hs_database_t* db = nullptr;
      hs_compile_error_t* compile_error = nullptr;
      // Passing `ids` makes OnMatch receive rule indexes, whereas compile_error->expression is a
      // position in these arrays. With ids {3, 7, 9} and expression 1, rule 7 is at fault and the
      // next try compiles {3, 9}.
      const hs_error_t rc = hs_compile_multi(expressions.data(), flags.data(), ids.data(),
                                             static_cast<unsigned>(ids.size()), HS_MODE_BLOCK,
                                             nullptr, &db, &compile_error);
      if (rc == HS_SUCCESS) {
        set->dbs_.push_back({key.first, key.second, db});
        break;
      }
      // Copied here because the message is freed with compile_error.
      const std::string message = compile_error ? compile_error->message : "compile failed";
      const int failed = compile_error ? compile_error->expression : -1;
      hs_free_compile_error(compile_error);
      // A negative position means the error belongs to no single expression, so nothing can be set
      // aside; the error then points at the group's first rule and leaves the name empty.
      if (failed < 0 || static_cast<std::size_t>(failed) >= ids.size()) {
        const Rule& first = set->rules_[ids.front()];
        errors.push_back({first.file, first.matcher_line, "",
                          "the patterns of target " + TargetLabel(key.first, key.second) +
                              " do not compile together: " + message});
        break;
      }
      const Rule& bad = set->rules_[ids[static_cast<std::size_t>(failed)]];
      errors.push_back({bad.file, bad.matcher_line, bad.name, "pattern: " + message});
      ids.erase(ids.begin() + failed);
      // An emptied group must not be tried again: the matcher refuses zero expressions, and
      // ids.front() above needs an element. The limit ends this group's retries, not the loop over
      // groups.
      if (ids.empty() || errors.size() - errors_before >= 100) break;
    }
  }
  if (errors.size() != errors_before) return nullptr;

  std::string index_error;
  if (!set->Index(index_error)) {
    errors.push_back({"", 0, "", index_error});
    return nullptr;
  }
  return set;
}

// Both Compile and Deserialize end here, so the agreement of rules_ and dbs_ is checked rather
// than assumed.
bool RuleSet::Index(std::string& error) {
  db_of_kind_.fill(-1);
  header_db_.clear();
  builtin_rules_.clear();
  meta_order_.clear();
  meta_programs_.clear();
  for (std::size_t i = 0; i < dbs_.size(); ++i) {
    const Database& d = dbs_[i];
    // True for the first database of a target. For a header, emplace reports whether the name was
    // new; otherwise exchange returns the former index, which is negative just the first time. If
    // databases 0 and 1 are both for the body, the second exchange returns 0 and the set is
    // refused.
    const bool fresh =
        d.kind == TargetKind::Header
            ? header_db_.emplace(d.header, static_cast<int>(i)).second
            : std::exchange(db_of_kind_[static_cast<std::size_t>(d.kind)], static_cast<int>(i)) < 0;
    if (!fresh || d.kind == TargetKind::Meta) {
      error = "two databases for target " + TargetLabel(d.kind, d.header);
      return false;
    }
  }

  // The keys are views of the names in rules_, which must stay unmodified while this map is in
  // use.
  std::unordered_map<std::string_view, std::int32_t> by_name;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Rule& rule = rules_[i];
    by_name.emplace(rule.name, static_cast<std::int32_t>(i));
    if (rule.test != Builtin::None) builtin_rules_.push_back(static_cast<std::uint32_t>(i));
    const bool has_db = rule.target == TargetKind::Header
                            ? header_db_.contains(rule.header)
                            : db_of_kind_[static_cast<std::size_t>(rule.target)] >= 0;
    if (!rule.pattern.empty() && !has_db) {
      error = "rule " + rule.name + " has a pattern but its target has no database";
      return false;
    }
  }
  const auto resolve = [&](std::string_view name) -> std::optional<std::int32_t> {
    const auto it = by_name.find(name);
    return it == by_name.end() ? std::nullopt : std::optional(it->second);
  };

  // Meta rules in dependency order: a rule is placed once every meta rule it names is.
  std::vector<std::optional<MetaProgram>> programs(rules_.size());
  std::vector<std::uint32_t> pending;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].target != TargetKind::Meta) continue;
    programs[i] = CompileMeta(rules_[i].expr, resolve, error);
    if (!programs[i]) {
      error = "rule " + rules_[i].name + ": expression: " + error;
      return false;
    }
    pending.push_back(static_cast<std::uint32_t>(i));
  }
  // Rules other than meta rules count as placed from the start, because Scan settles them before
  // it evaluates any meta rule.
  std::vector<char> placed(rules_.size(), 1);
  for (const std::uint32_t i : pending) placed[i] = 0;
  while (!pending.empty()) {
    // Code entries of 0 or more are rule indexes; negative ones name no rule. If A uses B and B
    // uses C, the rounds place C, then B, then A. If A and B use each other, neither becomes ready
    // and the set is refused.
    const auto ready = std::stable_partition(pending.begin(), pending.end(), [&](std::uint32_t i) {
      return std::all_of(programs[i]->code.begin(), programs[i]->code.end(), [&](std::int32_t op) {
        return op < 0 || placed[static_cast<std::size_t>(op)];
      });
    });
    if (ready == pending.begin()) {
      error = "rule " + rules_[pending.front()].name + " depends on itself";
      return false;
    }
    for (auto it = pending.begin(); it != ready; ++it) {
      placed[*it] = 1;
      meta_order_.push_back(*it);
      // The program can be moved out because its rule leaves `pending` below and is not examined
      // again.
      meta_programs_.push_back(std::move(*programs[*it]));
    }
    pending.erase(pending.begin(), ready);
  }
  return true;
}

ScanResult RuleSet::Scan(const ScanInput& input) const {
  ScanResult result;
  // Needs the set to be owned by a shared_ptr, which the private constructor and the factories see
  // to.
  result.set = shared_from_this();
  thread_local ScanWorkspace workspace;
  std::vector<char>& fired = workspace.fired;
  fired.assign(rules_.size(), 0);
  hs_scratch_t* scratch = dbs_.empty() ? nullptr : workspace.ScratchFor(generation_, dbs_);
  // Without scratch no pattern runs, but the built-in tests and meta rules still do, and the
  // result is marked incomplete.
  if (!dbs_.empty() && !scratch) result.complete = false;
  const auto scan = [&](int db, std::string_view text) {
    // The matcher refuses patterns that match an empty text, so an empty one needs no scan.
    if (db < 0 || !scratch || text.empty()) return;
    // The cut also keeps the size within the unsigned int that hs_scan takes.
    text = text.substr(0, kMaxScanBytes);
    if (hs_scan(dbs_[static_cast<std::size_t>(db)].db, text.data(),
                static_cast<unsigned>(text.size()), 0, scratch, OnMatch, &fired) != HS_SUCCESS) {
      result.complete = false;
    }
  };
  const auto db_of = [&](TargetKind kind) { return db_of_kind_[static_cast<std::size_t>(kind)]; };

  if (!header_db_.empty()) {
    // A field that occurs several times is scanned once per occurrence; its rules fire if one of
    // the values matches, and still count once.
    for (const HeaderField& field : input.headers) {
      if (const auto it = header_db_.find(field.name); it != header_db_.end()) {
        scan(it->second, field.value);
      }
    }
  }
  if (const int db = db_of(TargetKind::Headers); db >= 0) {
    std::string& block = workspace.block;
    block.clear();
    for (const HeaderField& field : input.headers) {
      // Tested before a field is added, so the block can pass the limit by its last field; `scan`
      // cuts the excess.
      if (block.size() >= kMaxScanBytes) break;
      block.append(field.name).append(": ").append(field.value).push_back('\n');
    }
    scan(db, block);
  }
  scan(db_of(TargetKind::Body), input.body_text);
  scan(db_of(TargetKind::Html), input.html);
  scan(db_of(TargetKind::RawBody), input.raw_body);
  scan(db_of(TargetKind::Message), input.message);
  if (const int db = db_of(TargetKind::Url); db >= 0) {
    // Each URL is a text of its own, so anchors apply to it alone and the size limit counts per
    // URL.
    for (const std::string_view url : input.urls) scan(db, url);
  }

  BuiltinContext context(input);
  for (const std::uint32_t id : builtin_rules_) fired[id] = EvaluateBuiltin(rules_[id], context);
  for (std::size_t i = 0; i < meta_order_.size(); ++i) {
    // meta_order_ puts a rule after those it uses, so the flags its program reads are final by
    // now.
    fired[meta_order_[i]] = EvaluateMeta(meta_programs_[i], fired, workspace.stack);
  }

  // Rules scored 0 are building blocks of meta rules, not findings.
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    // Negative scores count as well: fired rules scored 2.5, 0 and -1 give two hits and a total of
    // 1.5.
    if (fired[i] && rules_[i].score != 0) {
      result.hits.push_back(&rules_[i]);
      result.score += rules_[i].score;
    }
  }
  // Stable, so hits with equal scores stay in rule order.
  std::stable_sort(result.hits.begin(), result.hits.end(),
                   [](const Rule* a, const Rule* b) { return a->score > b->score; });
  return result;
}

}  // namespace as::engine::rules
