// A compiled rule set: one matcher database per target, the built-in tests and the meta rules.
//
// A set never changes once built, so any number of threads scan it at once; each thread keeps
// its own matcher scratch space. A new base is a new set, swapped in whole by RuleBase.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/engine/rules/meta_expr.h"
#include "services/engine/rules/rule.h"
#include "services/engine/rules/scan_input.h"

struct hs_database;

namespace as::engine::rules {

class RuleSet;

struct ScanResult {
  std::shared_ptr<const RuleSet> set;  // keeps the rules of `hits` alive
  std::vector<const Rule*> hits;       // rules that fired with a score, highest score first
  double score = 0;                    // sum of their scores
  bool complete = true;                // false when the matcher failed (out of memory)
};

class RuleSet : public std::enable_shared_from_this<RuleSet> {
 public:
  // Compiles checked rules (from the parser). Null when a pattern does not compile; `errors`
  // then names each such rule with the file and line of its pattern.
  static std::shared_ptr<const RuleSet> Compile(std::vector<Rule> rules,
                                                std::vector<RuleError>& errors);

  // The set as bytes for the data folder, and back. Deserialize gives null, with `error` set,
  // for bytes that are damaged, of another format version or compiled for another machine.
  std::string Serialize() const;
  static std::shared_ptr<const RuleSet> Deserialize(std::string_view bytes, std::string& error);

  ScanResult Scan(const ScanInput& input) const;

  const std::vector<Rule>& rules() const { return rules_; }
  // Unique to this set within the process.
  std::uint64_t generation() const { return generation_; }

  ~RuleSet();
  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;

 private:
  struct Database {
    TargetKind kind;
    std::string header;  // for TargetKind::Header
    hs_database* db;
  };

  struct NoCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const;
  };
  struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };

  RuleSet();
  // Derives the scan tables from rules_ and dbs_; false, with `error`, when they disagree.
  bool Index(std::string& error);

  std::vector<Rule> rules_;
  std::vector<Database> dbs_;
  std::uint64_t generation_;

  std::array<int, kTargetKinds> db_of_kind_{};  // -1 when no rule has that target
  std::unordered_map<std::string, int, NoCaseHash, NoCaseEqual> header_db_;
  std::vector<std::uint32_t> builtin_rules_;
  std::vector<std::uint32_t> meta_order_;   // each meta rule after the meta rules it uses
  std::vector<MetaProgram> meta_programs_;  // by position in meta_order_
};

}  // namespace as::engine::rules
