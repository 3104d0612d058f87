// Reading rule files. The syntax is documented in bases/README.md.
//
// The parser keeps going after an error so that one run lists every fault of a base; a base
// with any error is refused whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "services/engine/rules/rule.h"

namespace as::engine::rules {

inline constexpr std::size_t kMaxRuleFileBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxLineBytes = 8 * 1024;
inline constexpr std::size_t kMaxRules = 20000;
inline constexpr std::size_t kMaxDescriptionBytes = 200;
inline constexpr std::size_t kMaxRuleNameBytes = 64;
inline constexpr double kMaxAbsScore = 100;
// After this many errors the rest of a base is not worth reading.
inline constexpr std::size_t kMaxErrors = 100;

// The extension of rule files in a rule folder.
inline constexpr std::string_view kRuleFileExtension = ".rules";

struct ParsedRules {
  std::vector<Rule> rules;
  std::vector<RuleError> errors;
};

// Parses the text of one rule file into `out`, appending rules and errors; `file` names it in
// both. Rule names must be unique across everything parsed into `out`.
void ParseRuleText(std::string_view text, std::string_view file, ParsedRules& out);

// Parses every "*.rules" file of `folder`, in name order, then checks that meta rules name
// existing rules and do not depend on themselves.
ParsedRules ParseRuleFolder(const std::filesystem::path& folder);

// The checks across rules that ParseRuleFolder ends with, for rules parsed from texts.
void CheckRuleReferences(ParsedRules& parsed);

}  // namespace as::engine::rules
