// The rule bases from arbitrary bytes: rule text through the parser and the compiler, and
// compiled-set files through the loader. Neither may crash, and every error must name a line
// of the text it came from.
//
// Input: byte 0 even: the rest is a rule file; odd: the rest is a compiled-set file, loaded
// both as it is and behind a valid header so the body reader sees it too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "services/engine/rules/rule_parser.h"
#include "services/engine/rules/rule_set.h"

namespace {

using namespace as::engine::rules;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Compiling costs milliseconds; only small bases are compiled, enough to reach the paths
// where a pattern or a meta rule is refused.
constexpr std::size_t kMaxCompiledRules = 6;

void FuzzRuleText(std::string_view text) {
  ParsedRules parsed;
  ParseRuleText(text, "fuzz.rules", parsed);
  if (parsed.errors.empty()) CheckRuleReferences(parsed);
  const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (const RuleError& e : parsed.errors) {
    Check(e.file == "fuzz.rules");
    Check(e.line >= 1 && e.line <= lines);
    Check(!e.reason.empty());
  }
  if (!parsed.errors.empty() || parsed.rules.size() > kMaxCompiledRules) return;
  std::vector<RuleError> errors;
  const auto set = RuleSet::Compile(parsed.rules, errors);
  Check(static_cast<bool>(set) == errors.empty());
  if (!set) return;
  ScanInput in;
  in.headers = {{"Subject", text.substr(0, 64)}};
  in.body_text = text;
  in.html = text;
  in.urls = {text.substr(0, 32)};
  in.message = text;
  const ScanResult result = set->Scan(in);
  Check(result.complete);
  std::string error;
  const auto loaded = RuleSet::Deserialize(set->Serialize(), error);
  Check(loaded && loaded->rules().size() == set->rules().size());
}

void FuzzCompiledFile(std::string_view bytes) {
  std::string error;
  if (RuleSet::Deserialize(bytes, error)) return;
  Check(!error.empty());
  // The same bytes as the body of a file whose header is right, length and checksum included.
  std::string file("ASRULES\0", 8);
  const auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) file.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::uint64_t checksum = 1469598103934665603ull;
  for (const char c : bytes)
    checksum = (checksum ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  put(1, 4);
  put(bytes.size(), 8);
  put(checksum, 8);
  file.append(bytes);
  if (const auto set = RuleSet::Deserialize(file, error)) {
    set->Scan(ScanInput{});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    FuzzRuleText(rest);
  } else {
    FuzzCompiledFile(rest);
  }
  return 0;
}
