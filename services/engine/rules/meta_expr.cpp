/*
 * Turns a boolean expression over rule names into postfix code and runs that code against the
 * rules that fired. Or, And and Unary call one another by precedence, move one shared position
 * through the text and append to one program, so operands land before their operator. A failing
 * step returns false up the whole chain, and Parse then hands back a reason instead of a program.
 * EvaluateMeta needs only the finished code, not the text.
 */
#include "services/engine/rules/meta_expr.h"

#include <cctype>

namespace as::engine::rules {
namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Recursive descent: or := and ('||' and)*; and := unary ('&&' unary)*;
// unary := '!' unary | '(' or ')' | NAME.
class MetaParser {
 public:
  MetaParser(std::string_view text,
             const std::function<std::optional<std::int32_t>(std::string_view)>& resolve)
      : text_(text), resolve_(resolve) {}

  std::optional<MetaProgram> Parse(std::string& error) {
    // Text left after a complete expression is an error too: "A B" parses A, stops at B and
    // reports "unexpected 'B'".
    if (Or(0) && (Skip(), pos_ == text_.size())) return std::move(program_);
    error = error_.empty() ? "unexpected '" + std::string(text_.substr(pos_, 12)) + "'" : error_;
    return std::nullopt;
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  bool Take(std::string_view token) {
    Skip();
    // Near the end of the text substr returns a shorter piece, which cannot equal the token, so no
    // separate length check is needed.
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }

  bool Fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    return false;
  }

  bool Or(int depth) {
    if (!And(depth)) return false;
    while (Take("||")) {
      if (!And(depth)) return false;
      // The operator goes in after both operands. With A, B, C at indexes 0, 1, 2, "A || B && C"
      // becomes 0 1 2 kAnd kOr, so && binds tighter.
      program_.code.push_back(MetaProgram::kOr);
    }
    return true;
  }

  bool And(int depth) {
    if (!Unary(depth)) return false;
    while (Take("&&")) {
      if (!Unary(depth)) return false;
      program_.code.push_back(MetaProgram::kAnd);
    }
    return true;
  }

  bool Unary(int depth) {
    // Only '!' and '(' add depth, so a long flat chain of && and || is not limited here.
    if (depth > kMaxMetaDepth) return Fail("nested deeper than " + std::to_string(kMaxMetaDepth));
    if (Take("!")) {
      if (!Unary(depth + 1)) return false;
      program_.code.push_back(MetaProgram::kNot);
      return true;
    }
    if (Take("(")) {
      if (!Or(depth + 1)) return false;
      return Take(")") || Fail("missing ')'");
    }
    Skip();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    if (pos_ == start) {
      return Fail(pos_ == text_.size()
                      ? "expression ends where a rule name is expected"
                      : "expected a rule name at '" + std::string(text_.substr(pos_, 12)) + "'");
    }
    const std::string_view name = text_.substr(start, pos_ - start);
    const std::optional<std::int32_t> index = resolve_(name);
    if (!index) return Fail("unknown rule " + std::string(name));
    // The index must not be negative, or EvaluateMeta would take it for an operator.
    program_.code.push_back(*index);
    return true;
  }

  std::string_view text_;
  // Held by reference, so the resolver must outlive the parser; CompileMeta uses the parser within
  // a single call.
  const std::function<std::optional<std::int32_t>(std::string_view)>& resolve_;
  std::size_t pos_ = 0;
  MetaProgram program_;
  std::string error_;
};

}  // namespace

std::optional<MetaProgram> CompileMeta(
    std::string_view expr,
    const std::function<std::optional<std::int32_t>(std::string_view)>& resolve,
    std::string& error) {
  return MetaParser(expr, resolve).Parse(error);
}

bool EvaluateMeta(const MetaProgram& program, const std::vector<char>& fired,
                  std::vector<char>& stack) {
  // The code is well formed, so the stack never underflows and ends with one value.
  stack.clear();
  for (const std::int32_t op : program.code) {
    if (op >= 0) {
      // There is no bounds check: `fired` needs an entry for each rule index in the code.
      stack.push_back(fired[static_cast<std::size_t>(op)]);
    } else if (op == MetaProgram::kNot) {
      stack.back() = !stack.back();
    } else {
      const char right = stack.back();
      stack.pop_back();
      stack.back() = op == MetaProgram::kAnd ? (stack.back() && right) : (stack.back() || right);
    }
  }
  return !stack.empty() && stack.back();
}

}  // namespace as::engine::rules
