/*
 * Builds or loads a rule set and puts it in use for scans. Compile runs parse, compile, serialise
 * and write in that order, and a failure at one of them returns before Publish. Load takes the
 * shorter way from the saved file to the same Publish.
 */
#include "services/engine/rules/rule_base.h"

#include "services/engine/rules/atomic_file.h"
#include "services/engine/rules/rule_parser.h"

namespace as::engine::rules {

CompileReport RuleBase::Compile(const std::filesystem::path& rule_folder,
                                const std::filesystem::path& data_folder) {
  const std::lock_guard lock(compile_mutex_);
  CompileReport report;
  // Reports the size of the set that stays in use, or 0 when there is none, next to the errors
  // gathered so far.
  const auto keep_old = [&] {
    const std::shared_ptr<const RuleSet> old = Current();
    report.rule_count = old ? old->rules().size() : 0;
    return report;
  };

  ParsedRules parsed = ParseRuleFolder(rule_folder);
  report.errors = std::move(parsed.errors);
  if (!report.errors.empty()) return keep_old();

  std::shared_ptr<const RuleSet> set = RuleSet::Compile(std::move(parsed.rules), report.errors);
  if (!set) return keep_old();

  const std::filesystem::path file = data_folder / kCompiledRulesFile;
  const std::string bytes = set->Serialize();
  std::string error;
  if (bytes.empty()) {
    report.errors.push_back({file.string(), 0, "", "the compiled set cannot be serialised"});
    return keep_old();
  }
  if (!WriteFileAtomically(file, bytes, error)) {
    report.errors.push_back({file.string(), 0, "", error});
    return keep_old();
  }
  report.ok = true;
  // Read before the move below, which leaves `set` null.
  report.rule_count = set->rules().size();
  Publish(std::move(set));
  return report;
}

bool RuleBase::Load(const std::filesystem::path& data_folder, std::string& error) {
  // Shares the mutex with Compile, so a load cannot read the old file and then publish it over a
  // set compiled meanwhile.
  const std::lock_guard lock(compile_mutex_);
  const std::filesystem::path file = data_folder / kCompiledRulesFile;
  const std::optional<std::string> bytes = ReadWholeFile(file, kMaxCompiledBytes, error);
  if (!bytes) return false;
  std::shared_ptr<const RuleSet> set = RuleSet::Deserialize(*bytes, error);
  if (!set) {
    error = file.string() + ": " + error;
    return false;
  }
  Publish(std::move(set));
  return true;
}

std::shared_ptr<const RuleSet> RuleBase::Current() const {
  // The lock covers only the copy; the returned pointer keeps its set alive after a later swap.
  const std::shared_lock lock(current_mutex_);
  return current_;
}

void RuleBase::Publish(std::shared_ptr<const RuleSet> set) {
  {
    const std::unique_lock lock(current_mutex_);
    current_.swap(set);
  }
  // `set` now holds the old set: the last scan that uses it frees it, or this line does,
  // outside the lock either way.
}

ScanResult RuleBase::Scan(const ScanInput& input) const {
  // One copy serves the whole scan, so a swap halfway through does not change the rules it sees.
  const std::shared_ptr<const RuleSet> set = Current();
  return set ? set->Scan(input) : ScanResult{};
}

}  // namespace as::engine::rules
