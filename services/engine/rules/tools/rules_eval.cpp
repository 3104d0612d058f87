// rules_eval: what each rule of a base catches on the labelled corpus, and what it costs.
//
//   rules_eval [--rules DIR] [--corpus DIR] [--threshold X] [--list RULE] [--misses]
//   rules_eval --dump FILE
//
// Prints per rule its score and how many spam and ham messages it fires on, flags rules that
// fire on ham more than their spam earns, then the catch rate at the threshold and the score
// distribution of spam and ham. --list prints the messages one rule fires on; --misses the
// messages on the wrong side of the threshold.
// --dump shows what the rules see of one message.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "services/engine/rules/rule_parser.h"
#include "services/engine/rules/rule_set.h"
#include "services/engine/rules/tools/corpus_decode.h"

namespace rules = as::engine::rules;
namespace tools = as::engine::rules::tools;

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Count {
  int spam = 0;
  int ham = 0;
};

// The family of a rule is its file's name: header.rules holds the header family.
std::string Family(const rules::Rule& rule) {
  return std::filesystem::path(rule.file).stem().string();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Per-rule hits of a rule base on the labelled corpus"};
  std::string rule_dir = std::string(AS_SOURCE_DIR) + "/bases/rules";
  std::string corpus = tools::DefaultCorpus().string();
  double threshold = 5;
  std::string list_rule;
  bool misses = false;
  std::string dump;
  app.add_option("--rules", rule_dir, "folder of *.rules files");
  app.add_option("--corpus", corpus, "corpus folder holding LABELS.tsv");
  app.add_option("--threshold", threshold, "score at which a message counts as caught");
  app.add_option("--list", list_rule, "print the messages this rule fires on");
  app.add_flag("--misses", misses, "print spam below the threshold and ham at or above it");
  app.add_option("--dump", dump, "print what the rules see of this message file");
  CLI11_PARSE(app, argc, argv);

  if (!dump.empty()) {
    const tools::DecodedMessage m = tools::DecodeForScan(ReadFile(dump));
    for (const auto& [name, value] : m.headers)
      std::printf("[%s] %s\n", name.c_str(), value.c_str());
    std::printf(
        "--- facts: parts %zu text %zu html %zu images %zu attachments %zu html bytes %zu "
        "html text bytes %zu\n",
        m.facts.part_count, m.facts.text_parts, m.facts.html_parts, m.facts.image_parts,
        m.facts.attachment_parts, m.facts.html_bytes, m.facts.html_text_bytes);
    for (const std::string& url : m.urls) std::printf("url %s\n", url.c_str());
    std::printf("--- body text\n%s\n", m.body_text.c_str());
    return 0;
  }

  rules::ParsedRules parsed = rules::ParseRuleFolder(rule_dir);
  if (!parsed.errors.empty()) {
    std::fprintf(stderr, "%s\n", rules::FormatErrors(parsed.errors).c_str());
    return 1;
  }
  std::vector<rules::RuleError> errors;
  const auto set = rules::RuleSet::Compile(std::move(parsed.rules), errors);
  if (!set) {
    std::fprintf(stderr, "%s\n", rules::FormatErrors(errors).c_str());
    return 1;
  }
  const std::vector<tools::LabelledMessage> labelled = tools::ReadLabels(corpus);
  if (labelled.empty()) {
    std::fprintf(stderr, "no labelled messages under %s\n", corpus.c_str());
    return 1;
  }

  std::map<const rules::Rule*, Count> hits;
  std::vector<double> spam_scores;
  std::vector<double> ham_scores;
  Count caught;
  Count total;
  for (const tools::LabelledMessage& m : labelled) {
    const tools::DecodedMessage decoded = tools::DecodeForScan(ReadFile(m.path));
    const rules::ScanResult result = set->Scan(decoded.View());
    (m.spam ? total.spam : total.ham)++;
    (m.spam ? spam_scores : ham_scores).push_back(result.score);
    if (result.score >= threshold) (m.spam ? caught.spam : caught.ham)++;
    for (const rules::Rule* rule : result.hits) {
      (m.spam ? hits[rule].spam : hits[rule].ham)++;
      if (rule->name == list_rule) {
        std::printf("%s %s\n", m.spam ? "spam" : "HAM ", m.path.filename().c_str());
      }
    }
    if (misses && m.spam != (result.score >= threshold)) {
      std::printf("%s %5.1f %s:", m.spam ? "miss" : "HAM ", result.score,
                  m.path.filename().c_str());
      for (const rules::Rule* rule : result.hits) std::printf(" %s", rule->name.c_str());
      std::printf("\n");
    }
  }
  if (!list_rule.empty() || misses) return 0;

  std::printf("%-32s %6s %6s %6s\n", "rule", "score", "spam", "ham");
  std::map<std::string, std::pair<int, int>> families;  // rules, rules without a spam hit
  for (const rules::Rule& rule : set->rules()) {
    if (rule.score == 0) continue;
    const Count c = hits[&rule];
    auto& family = families[Family(rule)];
    ++family.first;
    family.second += c.spam == 0;
    // A rule that fires on ham should catch at least ten spam for each such ham.
    const char* flag = (c.ham > 0 && c.spam < 10 * c.ham) ? "  <-- ham"
                       : c.spam == 0                      ? "  (no spam)"
                                                          : "";
    std::printf("%-32s %6.2f %6d %6d%s\n", rule.name.c_str(), rule.score, c.spam, c.ham, flag);
  }
  std::printf("\nfamily            rules  without spam hits\n");
  int scored = 0;
  for (const auto& [name, f] : families) {
    std::printf("%-16s %6d %6d\n", name.c_str(), f.first, f.second);
    scored += f.first;
  }
  std::printf("total            %6d\n", scored);

  std::printf("\nthreshold %.1f: spam caught %d/%d (%.1f%%), ham caught %d/%d (%.2f%%)\n",
              threshold, caught.spam, total.spam, 100.0 * caught.spam / total.spam, caught.ham,
              total.ham, 100.0 * caught.ham / total.ham);
  const auto at_least = [](const std::vector<double>& scores, double s) {
    return std::count_if(scores.begin(), scores.end(), [&](double v) { return v >= s; });
  };
  std::printf("\nscore at least   spam    ham\n");
  for (const double s : {-2.0, 0.1, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0, 15.0, 20.0}) {
    std::printf("%8.1f       %5ld  %5ld\n", s, at_least(spam_scores, s), at_least(ham_scores, s));
  }
  return 0;
}
