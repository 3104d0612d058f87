/*
 * Checks the JSON line that reports one message. AsDocument builds the same object with the JSON
 * library, and the text from JsonLine must equal the library's dump byte for byte. The outcomes
 * are chosen for the places where hand-written output could differ: escapes, broken UTF-8, empty
 * lists, null fields and failed checks.
 */
#include "cli/spamflt/report_format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace spamflt {
namespace {

using ordered = nlohmann::ordered_json;

// The line as a document of the JSON library gives it, field for field: what JsonLine must
// write, byte for byte.
std::string AsDocument(const std::string& path, std::optional<size_t> index,
                       const Outcome& outcome) {
  // The ordered type writes keys in the order of assignment, so the statements below fix the key
  // order that JsonLine has to follow.
  ordered line;
  line["path"] = path;
  line["index"] = index ? ordered(*index) : ordered(nullptr);
  line["verdict"] = VerdictName(outcome);
  line["rating"] = outcome.done ? outcome.rating : 0.0;
  line["reason"] = outcome.done ? ordered(outcome.reason) : nullptr;
  line["reason_text"] = outcome.done ? ReasonText(outcome.reason) : std::string();
  // An explicit array, so an outcome without checks gives [] and not null.
  ordered checks = ordered::array();
  for (const CheckEntry& e : outcome.checks)
    checks.push_back({{"kind", e.kind},
                      {"name", CheckKindName(e.kind)},
                      {"detail", e.detail},
                      {"value", e.value}});
  line["checks"] = checks;
  line["findings"] = outcome.findings;
  line["error"] = outcome.done ? ordered(nullptr) : ordered(outcome.error);
  // Writes everything on one line, leaves valid non-ASCII text unescaped, and puts a replacement
  // character where UTF-8 is broken, where the default handler would throw.
  return line.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

// A finished check. An Outcome made without this helper keeps done false, and its line then
// carries the error, a null reason and rating 0.0.
Outcome Checked(int32_t verdict, double rating, int32_t reason) {
  Outcome o;
  o.done = true;
  o.verdict = verdict;
  o.rating = rating;
  o.reason = reason;
  return o;
}

TEST(JsonLine, WritesWhatTheDocumentFormWould) {
  Outcome spam = Checked(2, 0.9, 39);
  spam.checks = {{39, "rating 0.93", 93},
                 {3, "", 0},
                 {77, "quote \" backslash \\ tab \t newline \n control \x01", -5}};
  spam.findings = {"BAYES_99 (3.5)", "HTML_MESSAGE \xC3\xA9t\xC3\xA9"};
  Outcome clean = Checked(0, 0.0, 0);
  Outcome whole = Checked(1, 1.0, 7);
  // The edges of text written as it stands: printable ASCII, DEL and the byte after it.
  whole.findings = {"one",        " ~/{}[]<>&'!#$% ", "del \x7F after", "\x80 first non-ASCII byte",
                    "say \"hi\"", "C:\\dir"};
  Outcome failed;
  failed.error = "the check failed (error 0x80000040)";
  Outcome broken_utf8 = Checked(0, 0.125, 2);
  broken_utf8.checks = {{2, "bad \xFF\xFE bytes \xC3", 1}};
  broken_utf8.findings = {"cut \xE2\x82"};

  // Outcomes are held by reference, so the variables above must outlive the table. Index 0 is a
  // real position and must be written as 0, while a missing index becomes null.
  const struct {
    std::string path;
    std::optional<size_t> index;
    const Outcome& outcome;
  } cases[] = {
      {"mail/spam/1.eml", std::nullopt, spam},
      {"inbox.mbox", 0, clean},
      {"inbox.mbox", 41, whole},
      {"-", std::nullopt, failed},
      {"odd \xFF name \"quoted\"", std::nullopt, broken_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string line = JsonLine(c.path, c.index, c.outcome);
    EXPECT_EQ(line, AsDocument(c.path, c.index, c.outcome));
    // One message is one line of output, so the line break inside a check's detail has to be
    // escaped.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // Parsing confirms that the line is valid JSON by itself, even for the paths and details with
    // broken bytes.
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["checks"].size(), c.outcome.checks.size());
    EXPECT_EQ(parsed["verdict"], VerdictName(c.outcome));
  }
}

}  // namespace
}  // namespace spamflt
