// The rule base in use: compiled from the rule files, kept in the data folder, swapped whole.
//
// Thread-safe. Scans copy the pointer to the current set under a shared lock that is only ever
// held exclusively for a pointer swap, so they never wait for a compile; a compile builds the
// new set aside and publishes it only once it is also saved, so a set in use is never
// half-replaced and a failed compile leaves the old one working.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "services/engine/rules/rule.h"
#include "services/engine/rules/rule_set.h"
#include "services/engine/rules/scan_input.h"

namespace as::engine::rules {

// The compiled set's file in the data folder.
inline constexpr std::string_view kCompiledRulesFile = "rules.compiled";
// A compiled file larger than this is not one of ours.
inline constexpr std::size_t kMaxCompiledBytes = 256 * 1024 * 1024;

struct CompileReport {
  bool ok = false;
  std::vector<RuleError> errors;  // when !ok: every reason, each naming file, line and rule
  std::size_t rule_count = 0;     // of the set in use afterwards
};

class RuleBase {
 public:
  // Reads every rule file of `rule_folder`, compiles them, writes the compiled set to
  // `data_folder` and puts it in use. On any error the set in use stays as it was.
  CompileReport Compile(const std::filesystem::path& rule_folder,
                        const std::filesystem::path& data_folder);

  // Puts in use the set a former compile saved in `data_folder`. On failure (no file, a
  // damaged one, one compiled on another machine) the set in use stays and `error` says why.
  bool Load(const std::filesystem::path& data_folder, std::string& error);

  // The set in use; null before the first successful Compile or Load.
  std::shared_ptr<const RuleSet> Current() const;

  // Scans with the set in use; an empty result while there is none.
  ScanResult Scan(const ScanInput& input) const;

 private:
  void Publish(std::shared_ptr<const RuleSet> set);

  mutable std::shared_mutex current_mutex_;  // guards current_, held only to copy or swap it
  std::shared_ptr<const RuleSet> current_;
  std::mutex compile_mutex_;  // one compile or load at a time; scans never take it
};

}  // namespace as::engine::rules
