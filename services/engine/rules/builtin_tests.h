// The built-in tests: what a rule can ask that a regular expression cannot answer.
//
// Each test declares the targets it applies to and its numeric parameters (name, default,
// allowed range); the parser checks a rule against this table, so a test never sees a
// parameter it did not declare.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "services/engine/rules/rule.h"
#include "services/engine/rules/scan_input.h"

namespace as::engine::rules {

struct ParamInfo {
  std::string_view key;
  double fallback;
  double min;
  double max;
};

struct BuiltinInfo {
  Builtin id;
  std::string_view name;
  unsigned targets;  // bit (1 << TargetKind) for each target the test applies to
  std::array<ParamInfo, kMaxBuiltinParams> params;
  std::size_t param_count;
};

// The description of a test by the name rule files use; null for an unknown name.
const BuiltinInfo* FindBuiltin(std::string_view name);
const BuiltinInfo& InfoOf(Builtin id);

// What the text tests count in one pass over a text.
struct TextCounts {
  std::size_t letters = 0;  // Latin letters
  std::size_t upper = 0;    // of which capitals
  std::size_t exclamations = 0;
  std::size_t words = 0;  // runs of letters or digits, any byte above 0x7F counting as a letter
};

TextCounts CountText(std::string_view text);

// One scan's view of the message for the built-in tests. Counts over the decoded text are
// taken once, on first use, however many tests ask for them.
class BuiltinContext {
 public:
  explicit BuiltinContext(const ScanInput& input) : input_(input) {}

  const ScanInput& input() const { return input_; }
  const TextCounts& BodyCounts();

 private:
  const ScanInput& input_;
  std::optional<TextCounts> body_counts_;
};

// Whether the rule's test holds for the message. REQUIRES: rule.test != Builtin::None and the
// rule passed the parser's checks.
bool EvaluateBuiltin(const Rule& rule, BuiltinContext& context);

}  // namespace as::engine::rules
