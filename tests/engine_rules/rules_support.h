// Helpers of the rule tests: compiling rule texts, a scratch folder, a message to scan.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/rules/rule_parser.h"
#include "services/engine/rules/rule_set.h"

namespace as::engine::rules::test {

// Parses and compiles one rule text; null (with the test failed) when it has errors.
inline std::shared_ptr<const RuleSet> CompileText(std::string_view text) {
  ParsedRules parsed;
  ParseRuleText(text, "test.rules", parsed);
  if (parsed.errors.empty()) CheckRuleReferences(parsed);
  EXPECT_TRUE(parsed.errors.empty()) << FormatErrors(parsed.errors);
  // EXPECT_TRUE only records the failure and carries on, and the ASSERT forms cannot be used in a
  // function that returns a value, so the null return is written out.
  if (!parsed.errors.empty()) return nullptr;
  std::vector<RuleError> errors;
  // The rules are moved into the set; parsed.rules must not be read after this.
  auto set = RuleSet::Compile(std::move(parsed.rules), errors);
  EXPECT_TRUE(set) << FormatErrors(errors);
  return set;
}

// Copies the names in the order of the hits, so tests can compare order as well as content.
inline std::vector<std::string> HitNames(const ScanResult& result) {
  std::vector<std::string> names;
  for (const Rule* rule : result.hits) names.push_back(rule->name);
  return names;
}

inline bool Fired(const ScanResult& result, std::string_view name) {
  return std::any_of(result.hits.begin(), result.hits.end(),
                     [&](const Rule* rule) { return rule->name == name; });
}

// A folder of its own under the system's temporary folder, removed with its content.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter{0};
    // The process id keeps parallel test programs apart, and the atomic counter separates folders
    // within one process.
    path_ =
        std::filesystem::temp_directory_path() / ("as-engine-rules-" + std::to_string(::getpid()) +
                                                  "-" + std::to_string(counter.fetch_add(1)));
    // Process ids are reused, so a run that ended early may have left a folder of this name with
    // old files in it.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the program.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void Write(const std::string& name, std::string_view text) const {
    // Binary mode writes "\n" and "\r\n" exactly as given, and an existing file of that name is
    // replaced.
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out << text;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    // The order of a directory listing is unspecified, so it is sorted to allow comparison with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace as::engine::rules::test
