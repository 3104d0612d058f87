/*
 * Reads rule files line by line into Rule records and gathers errors with their place instead of
 * stopping at the first. A "rule" line opens a draft, the field lines after it fill the draft, and
 * the next "rule" line or the end of the text closes, checks and stores it. Rules from several
 * texts collect in one ParsedRules, whose order gives the indexes that meta expressions refer to.
 * Names in those expressions are resolved in a second pass, since a rule may refer to one declared
 * later or in another file.
 */
#include "services/engine/rules/rule_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "services/engine/rules/atomic_file.h"
#include "services/engine/rules/builtin_tests.h"
#include "services/engine/rules/meta_expr.h"

namespace as::engine::rules {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The first blank-separated word of `s`, removed from it.
std::string_view TakeWord(std::string_view& s) {
  s = Trim(s);
  std::size_t end = 0;
  while (end < s.size() && !IsBlank(s[end])) ++end;
  const std::string_view word = s.substr(0, end);
  // The rest is trimmed at both ends, so callers can test it for empty to detect surplus words:
  // "header  Subject" gives "header" and leaves "Subject".
  s = Trim(s.substr(end));
  return word;
}

// Stricter than the names a meta expression accepts: a lower-case name there passes the form check
// and is reported as unknown only when references are resolved.
bool ValidRuleName(std::string_view name) {
  if (name.empty() || name.size() > kMaxRuleNameBytes) return false;
  if (!(name[0] >= 'A' && name[0] <= 'Z') && name[0] != '_') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool ValidHeaderName(std::string_view name) {
  // The range leaves out spaces, control characters and bytes beyond ASCII, and the colon is
  // refused because it ends a field name.
  return !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](char c) {
    return c > 32 && c < 127 && c != ':';
  });
}

std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be used, so "5x" fails, and so does an empty text. from_chars accepts
  // "inf" and "nan", hence the finite check.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

struct TargetName {
  std::string_view word;
  TargetKind kind;
};
constexpr TargetName kTargets[] = {
    {"header", TargetKind::Header},   {"headers", TargetKind::Headers}, {"body", TargetKind::Body},
    {"html", TargetKind::Html},       {"rawbody", TargetKind::RawBody}, {"url", TargetKind::Url},
    {"message", TargetKind::Message}, {"meta", TargetKind::Meta},
};

// One rule being read, with which of its fields were given.
struct Draft {
  Rule rule;
  // These record that a field's line was seen, even if its value was refused, so a bad pattern
  // line is not reported again as a missing matcher.
  bool target = false, pattern = false, test = false, expr = false, score = false, describe = false;
  bool broken = false;  // an error was reported for one of its lines
};

class FileParser {
 public:
  FileParser(std::string_view file, ParsedRules& out) : file_(file), out_(out) {
    // Seeds the names with rules from earlier texts, so a name used twice is caught across files
    // as well as within one.
    for (std::size_t i = 0; i < out_.rules.size(); ++i) names_.emplace(out_.rules[i].name, i);
  }

  void Parse(std::string_view text) {
    int line_no = 0;
    // The error count is shared through `out_`, so once earlier files have reached the limit, the
    // lines of later ones are not read.
    while (!text.empty() && out_.errors.size() < kMaxErrors) {
      ++line_no;
      const std::size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      // Drops the carriage return of a CRLF line end, which would otherwise count as a control
      // character below.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > kMaxLineBytes) {
        Error(line_no, "line longer than " + std::to_string(kMaxLineBytes) + " bytes");
        continue;
      }
      if (std::any_of(line.begin(), line.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127;
          })) {
        // Usually an escape gone wrong on the way into the file ("\b" turned into a backspace).
        Error(line_no, "line holds a control character");
        continue;
      }
      Line(line_no, Trim(line));
    }
    // No "rule" line follows the last rule, so it has to be closed here or it would be lost.
    Finish();
  }

 private:
  // Blames the open draft, if there is one, and marks it broken, which keeps Finish from storing
  // it.
  void Error(int line, std::string reason) {
    std::string rule;
    if (draft_) {
      rule = draft_->rule.name;
      draft_->broken = true;
    }
    out_.errors.push_back({std::string(file_), line, std::move(rule), std::move(reason)});
  }

  void Line(int line_no, std::string_view line) {
    // A '#' starts a comment only at the front of a line; later in a line it belongs to the value,
    // as in a pattern.
    if (line.empty() || line.front() == '#') return;
    std::string_view rest = line;
    const std::string_view keyword = TakeWord(rest);
    if (keyword == "rule") {
      // Must come before StartRule, which replaces the draft: the previous rule would vanish
      // unchecked.
      Finish();
      StartRule(line_no, rest);
      return;
    }
    if (!draft_) {
      Error(line_no,
            "'" + std::string(keyword) + "' outside a rule (a rule starts with 'rule NAME')");
      return;
    }
    struct Field {
      std::string_view keyword;
      bool Draft::*given;
      void (FileParser::*read)(int, std::string_view);
    };
    // Pairs each keyword with its "given" flag and its reader. A new field needs a row here, a
    // flag in Draft and, if it is required, a check in Finish.
    static constexpr Field kFields[] = {
        {"target", &Draft::target, &FileParser::ReadTarget},
        {"pattern", &Draft::pattern, &FileParser::ReadPattern},
        {"test", &Draft::test, &FileParser::ReadTest},
        {"expr", &Draft::expr, &FileParser::ReadExpr},
        {"score", &Draft::score, &FileParser::ReadScore},
        {"describe", &Draft::describe, &FileParser::ReadDescribe},
    };
    for (const Field& field : kFields) {
      if (keyword != field.keyword) continue;
      if ((*draft_).*field.given) {
        Error(line_no, "'" + std::string(keyword) + "' given twice");
        return;
      }
      (*draft_).*field.given = true;
      (this->*field.read)(line_no, rest);
      return;
    }
    Error(line_no, "unknown keyword '" + std::string(keyword) +
                       "' (expected target, pattern, test, expr, score or describe)");
  }

  void StartRule(int line_no, std::string_view rest) {
    // The draft is opened before the name is checked, so that after a bad name the field lines
    // still have a rule to belong to and do not each raise an "outside a rule" error.
    draft_.emplace();
    draft_->rule.file = std::string(file_);
    draft_->rule.line = line_no;
    const std::string_view name = TakeWord(rest);
    draft_->rule.name = std::string(name);
    if (name.empty()) {
      Error(line_no, "'rule' without a name");
    } else if (!ValidRuleName(name)) {
      Error(line_no, "rule name '" + std::string(name) +
                         "' is not 1 to 64 of A-Z, 0-9 and '_', starting with a letter or '_'");
    } else if (!rest.empty()) {
      Error(line_no, "unexpected '" + std::string(rest) + "' after the rule name");
    } else if (const auto it = names_.find(draft_->rule.name); it != names_.end()) {
      // The map holds positions in `out_.rules`, which lets the message point to the first
      // declaration.
      const Rule& first = out_.rules[it->second];
      Error(line_no, "rule name already used at " + first.file + ":" + std::to_string(first.line));
    }
  }

  void ReadTarget(int line_no, std::string_view rest) {
    const std::string_view word = TakeWord(rest);
    const auto* found = std::find_if(std::begin(kTargets), std::end(kTargets),
                                     [&](const TargetName& t) { return t.word == word; });
    if (found == std::end(kTargets)) {
      Error(line_no, "unknown target '" + std::string(word) +
                         "' (expected header NAME, headers, body, html, rawbody, url, message "
                         "or meta)");
      return;
    }
    draft_->rule.target = found->kind;
    if (found->kind == TargetKind::Header) {
      const std::string_view name = TakeWord(rest);
      if (!ValidHeaderName(name)) {
        Error(line_no, name.empty() ? "target header needs a field name"
                                    : "'" + std::string(name) + "' is not a header field name");
        return;
      }
      draft_->rule.header = std::string(name);
    }
    // Catches surplus words for every target: "target body x" is refused, and so is a second word
    // after a header name.
    if (!rest.empty()) Error(line_no, "unexpected '" + std::string(rest) + "' after the target");
  }

  void ReadPattern(int line_no, std::string_view rest) {
    draft_->rule.matcher_line = line_no;
    // The last slash closes the pattern, so inner slashes need no escape: "/a/b/i" gives the
    // expression "a/b" with flag i. A lone "/" has its last slash at 0 and is refused.
    const std::size_t close = rest.rfind('/');
    if (rest.empty() || rest.front() != '/' || close == 0) {
      Error(line_no, "a pattern is written /regular expression/flags");
      return;
    }
    // The expression is only cut out here, not compiled, so its syntax is not judged at this
    // point.
    const std::string_view regex = rest.substr(1, close - 1);
    if (regex.empty()) {
      Error(line_no, "empty pattern");
      return;
    }
    draft_->rule.pattern = std::string(regex);
    for (const char flag : rest.substr(close + 1)) {
      switch (flag) {
        case 'i':
          draft_->rule.flags |= kCaseless;
          break;
        case 's':
          draft_->rule.flags |= kDotAll;
          break;
        case 'm':
          draft_->rule.flags |= kMultiline;
          break;
        default:
          Error(line_no, std::string("unknown pattern flag '") + flag + "' (expected i, s or m)");
          return;
      }
    }
  }

  void ReadTest(int line_no, std::string_view rest) {
    draft_->rule.matcher_line = line_no;
    const std::string_view name = TakeWord(rest);
    const BuiltinInfo* info = FindBuiltin(name);
    if (!info) {
      Error(line_no, "unknown test '" + std::string(name) + "'");
      return;
    }
    draft_->rule.test = info->id;
    // Defaults go in first, so a parameter the line leaves out keeps its fallback.
    for (std::size_t i = 0; i < info->param_count; ++i) {
      draft_->rule.params[i] = info->params[i].fallback;
    }
    std::array<bool, kMaxBuiltinParams> seen{};
    while (!rest.empty()) {
      const std::string_view word = TakeWord(rest);
      const std::size_t eq = word.find('=');
      const std::string_view key = word.substr(0, eq);
      std::size_t index = 0;
      while (index < info->param_count && info->params[index].key != key) ++index;
      // A word without '=' becomes the key as a whole and is refused here, before `eq + 1` is used
      // to find the value.
      if (eq == std::string_view::npos || index == info->param_count) {
        Error(line_no,
              "test " + std::string(name) + " takes no parameter '" + std::string(key) + "'");
        return;
      }
      const ParamInfo& param = info->params[index];
      const std::optional<double> value = ParseNumber(word.substr(eq + 1));
      if (seen[index]) {
        Error(line_no, "parameter '" + std::string(key) + "' given twice");
        return;
      }
      // The missing value is tested first, which makes the two dereferences valid. Both bounds are
      // themselves allowed.
      if (!value || *value < param.min || *value > param.max) {
        Error(line_no, "parameter '" + std::string(key) + "' must be a number from " +
                           FormatNumber(param.min) + " to " + FormatNumber(param.max));
        return;
      }
      seen[index] = true;
      draft_->rule.params[index] = *value;
    }
  }

  void ReadExpr(int line_no, std::string_view rest) {
    draft_->rule.matcher_line = line_no;
    std::string error;
    // Names are resolved once every file is read; here only the form is checked.
    const auto any_name = [](std::string_view) { return std::optional<std::int32_t>(0); };
    if (!CompileMeta(rest, any_name, error)) {
      Error(line_no, "expression: " + error);
      return;
    }
    // Kept as text, because CheckRuleReferences compiles it again with the real indexes.
    draft_->rule.expr = std::string(rest);
  }

  void ReadScore(int line_no, std::string_view rest) {
    const std::optional<double> score = ParseNumber(rest);
    if (!score || std::fabs(*score) > kMaxAbsScore) {
      Error(line_no, "score '" + std::string(rest) + "' is not a number from -100 to 100");
      return;
    }
    draft_->rule.score = *score;
  }

  // Parse has already refused other control characters but lets tabs through; a tab inside a
  // description is refused here.
  void ReadDescribe(int line_no, std::string_view rest) {
    if (rest.empty()) {
      Error(line_no, "empty description");
    } else if (rest.size() > kMaxDescriptionBytes) {
      Error(line_no, "description longer than " + std::to_string(kMaxDescriptionBytes) + " bytes");
    } else if (std::any_of(rest.begin(), rest.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; })) {
      Error(line_no, "description holds a control character");
    } else {
      draft_->rule.description = std::string(rest);
    }
  }

  // Checks the rule as a whole once its last line is read.
  void Finish() {
    if (!draft_) return;
    // A reference into the draft, so a `broken` set by Error in the checks below is seen at the
    // end.
    Draft& d = *draft_;
    const int line = d.rule.line;
    // The flags add up as 0 or 1 each; exactly one matcher is valid.
    const int matchers = d.pattern + d.test + d.expr;
    if (!d.target) {
      Error(line, "no target");
    } else if (matchers == 0) {
      Error(line, "needs a pattern, a test or an expr");
    } else if (matchers > 1) {
      // Both sides must agree: an expr with target body fails, and so does a pattern with target
      // meta.
      Error(line, "gives more than one of pattern, test and expr");
    } else if (d.expr != (d.rule.target == TargetKind::Meta)) {
      Error(line, d.expr ? "expr needs target meta" : "target meta needs an expr");
    } else if (d.test && !d.broken &&
               !(InfoOf(d.rule.test).targets & (1u << static_cast<unsigned>(d.rule.target)))) {
      Error(d.rule.matcher_line,
            "test " + std::string(InfoOf(d.rule.test).name) + " does not apply to this target");
    }
    // Separate from the chain above, so one pass can report a missing target, score and
    // description together.
    if (!d.score) Error(line, "no score");
    if (!d.describe) Error(line, "no description");
    if (!d.broken) {
      if (out_.rules.size() >= kMaxRules) {
        Error(line, "more than " + std::to_string(kMaxRules) + " rules");
      } else {
        // The size before the push is the index the rule is about to get, and the name must be
        // copied before the rule is moved away.
        names_.emplace(d.rule.name, out_.rules.size());
        out_.rules.push_back(std::move(d.rule));
      }
    }
    draft_.reset();
  }

  static std::string FormatNumber(double value) {
    char buffer[32];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminator, so the string is built from the range up to `ptr`.
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("?");
  }

  std::string_view file_;
  ParsedRules& out_;
  std::optional<Draft> draft_;
  std::unordered_map<std::string, std::size_t> names_;
};

}  // namespace

std::string RuleError::ToString() const {
  std::string text = file;
  if (line > 0) text += ":" + std::to_string(line);
  text += ": ";
  if (!rule.empty()) text += "rule " + rule + ": ";
  return text + reason;
}

std::string FormatErrors(const std::vector<RuleError>& errors) {
  std::string text;
  for (const RuleError& e : errors) {
    // Separators go between errors only, so the text has no trailing line end.
    if (!text.empty()) text += '\n';
    text += e.ToString();
  }
  return text;
}

void ParseRuleText(std::string_view text, std::string_view file, ParsedRules& out) {
  FileParser(file, out).Parse(text);
}

void CheckRuleReferences(ParsedRules& parsed) {
  // The keys are views into the rule names, so `parsed.rules` must not grow or be reordered while
  // this map is in use.
  std::unordered_map<std::string_view, std::int32_t> index;
  for (std::size_t i = 0; i < parsed.rules.size(); ++i) {
    index.emplace(parsed.rules[i].name, static_cast<std::int32_t>(i));
  }
  const auto resolve = [&](std::string_view name) -> std::optional<std::int32_t> {
    const auto it = index.find(name);
    return it == index.end() ? std::nullopt : std::optional(it->second);
  };
  // Depth-first walk over the meta rules: 1 while a rule is on the path, 2 once it is done.
  std::vector<std::vector<std::int32_t>> uses(parsed.rules.size());
  for (std::size_t i = 0; i < parsed.rules.size(); ++i) {
    const Rule& rule = parsed.rules[i];
    if (rule.target != TargetKind::Meta) continue;
    std::string error;
    const std::optional<MetaProgram> program = CompileMeta(rule.expr, resolve, error);
    if (!program) {
      parsed.errors.push_back({rule.file, rule.matcher_line, rule.name, "expression: " + error});
      continue;
    }
    for (const std::int32_t op : program->code) {
      // Keeps the operands and drops the operators, which are negative; what remains is the list
      // of rules this one depends on.
      if (op >= 0) uses[i].push_back(op);
    }
  }
  std::vector<char> state(parsed.rules.size(), 0);
  std::vector<std::size_t> path;
  const auto visit = [&](auto&& self, std::size_t i) -> void {
    state[i] = 1;
    path.push_back(i);
    for (const std::int32_t next : uses[i]) {
      const auto n = static_cast<std::size_t>(next);
      // Meeting a rule still on the path closes a loop. If A uses B and B uses A, the walk from A
      // holds the path A, B when it meets A again and reports "A -> B -> A".
      if (state[n] == 1) {
        std::string loop;
        const auto from = std::find(path.begin(), path.end(), n);
        for (auto it = from; it != path.end(); ++it) loop += parsed.rules[*it].name + " -> ";
        const Rule& rule = parsed.rules[n];
        parsed.errors.push_back(
            {rule.file, rule.matcher_line, rule.name, "depends on itself: " + loop + rule.name});
      } else if (state[n] == 0) {
        self(self, n);
      }
    }
    path.pop_back();
    // Marked done even after a loop was found, so a rule that several others use is walked once.
    state[i] = 2;
  };
  for (std::size_t i = 0; i < parsed.rules.size(); ++i) {
    // Rules without dependencies cannot start a loop, so the walk begins only at meta rules with
    // uses.
    if (state[i] == 0 && !uses[i].empty()) visit(visit, i);
  }
}

ParsedRules ParseRuleFolder(const std::filesystem::path& folder) {
  ParsedRules parsed;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == kRuleFileExtension && it->is_regular_file(ec)) {
      files.push_back(it->path());
    }
  }
  if (ec) {
    parsed.errors.push_back({folder.string(), 0, "", "cannot read the folder: " + ec.message()});
    return parsed;
  }
  if (files.empty()) {
    parsed.errors.push_back({folder.string(), 0, "", "no *.rules file in the folder"});
    return parsed;
  }
  // Directory order is unspecified; sorting keeps rule indexes, and which of two equal names
  // counts as the first, the same from run to run.
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& path : files) {
    std::string error;
    if (const std::optional<std::string> text = ReadWholeFile(path, kMaxRuleFileBytes, error)) {
      ParseRuleText(*text, path.string(), parsed);
    } else {
      // An unreadable file is recorded and the loop goes on, so errors in the other files still
      // come out in the same run.
      parsed.errors.push_back({path.string(), 0, "", error});
    }
  }
  // Skipped after any error: a rule dropped for its own mistake would also be reported as unknown
  // wherever an expression names it.
  if (parsed.errors.empty()) CheckRuleReferences(parsed);
  return parsed;
}

}  // namespace as::engine::rules
