// Meta rules: boolean expressions over other rules ("A && (B || !C)").
//
// An expression compiles to postfix code over rule indexes, so evaluating it is a short loop
// over a small stack.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace as::engine::rules {

struct MetaProgram {
  // Rule indexes (>= 0) and operators (kAnd, kOr, kNot), in postfix order.
  std::vector<std::int32_t> code;
  static constexpr std::int32_t kAnd = -1;
  static constexpr std::int32_t kOr = -2;
  static constexpr std::int32_t kNot = -3;
};

// Nesting deeper than this is refused, which bounds the parser's recursion.
inline constexpr int kMaxMetaDepth = 32;

// `resolve` maps a rule name to its index, or nothing for an unknown name. On failure
// `error` says why.
std::optional<MetaProgram> CompileMeta(
    std::string_view expr,
    const std::function<std::optional<std::int32_t>(std::string_view)>& resolve,
    std::string& error);

// Whether the expression holds given which rules fired. `stack` is working space, kept by the
// caller across calls so that evaluating allocates nothing once it has grown.
bool EvaluateMeta(const MetaProgram& program, const std::vector<char>& fired,
                  std::vector<char>& stack);

}  // namespace as::engine::rules
