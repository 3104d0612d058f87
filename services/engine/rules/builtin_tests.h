// The built-in tests: what a rule can ask that a regular expression cannot answer.
//
// Each test declares the targets it applies to and its numeric parameters (name, default,
// allowed range); the parser checks a rule against this table, so a test never sees a
// parameter it did not declare.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "services/engine/rules/rule.h"
#include "services/engine/rules/scan_input.h"

namespace as::engine::rules {

struct ParamSpec {
  std::string_view key;
  double fallback;
  double min;
  double max;
};

struct BuiltinSpec {
  Builtin id;
  std::string_view name;
  unsigned targets;  // bit (1 << TargetKind) for each target the test applies to
  std::array<ParamSpec, kMaxBuiltinParams> params;
  std::size_t param_count;
};

// The spec of a test by the name rule files use; null for an unknown name.
const BuiltinSpec* FindBuiltin(std::string_view name);
const BuiltinSpec& SpecOf(Builtin id);

// Whether the rule's test holds for the message. REQUIRES: rule.test != Builtin::None and the
// rule passed the parser's checks.
bool EvaluateBuiltin(const Rule& rule, const ScanInput& input);

// Words (runs of letters or digits, any byte above 0x7F counting as a letter) in a text.
std::size_t CountWords(std::string_view text);

}  // namespace as::engine::rules
