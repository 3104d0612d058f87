// spamflt check: where messages come from, and what each line of --json holds.
#include <cstdio>
#include <functional>
#include <optional>

#include "run_spamflt.h"

namespace spamflt_cli {
namespace {

using nlohmann::json;

// Every field a program reading --json relies on, with its type.
void ExpectWellFormed(const json& line, bool checked) {
  SCOPED_TRACE(line.dump());
  for (const char* key :
       {"path", "index", "verdict", "rating", "reason", "reason_text", "checks", "error"})
    EXPECT_TRUE(line.contains(key)) << key;
  EXPECT_TRUE(line["path"].is_string());
  EXPECT_TRUE(line["index"].is_null() || line["index"].is_number_unsigned());
  EXPECT_TRUE(line["reason_text"].is_string());
  ASSERT_TRUE(line["checks"].is_array());
  for (const json& check : line["checks"]) {
    EXPECT_TRUE(check["kind"].is_number_integer()) << check;
    EXPECT_TRUE(check["detail"].is_string()) << check;
    EXPECT_TRUE(check["value"].is_number_integer()) << check;
  }
  if (!checked) {
    EXPECT_EQ(line["verdict"], "error");
    EXPECT_TRUE(line["error"].is_string() && !line["error"].get<std::string>().empty());
    return;
  }
  const std::string verdict = line["verdict"];
  EXPECT_TRUE(verdict == "spam" || verdict == "probable-spam" || verdict == "not-spam") << verdict;
  ASSERT_TRUE(line["rating"].is_number());
  EXPECT_GE(line["rating"].get<double>(), 0.0);
  EXPECT_LE(line["rating"].get<double>(), 1.0);
  EXPECT_TRUE(line["reason"].is_number_integer());
  EXPECT_TRUE(line["error"].is_null());
}

// An mbox file of three messages; the second quotes a "From " line of its body.
const char kMbox[] =
    "From ann@example.org Tue Dec  3 09:00:00 2024\n"
    "From: ann@example.org\nSubject: one\n\nfirst\n\n"
    "From bob@example.net Tue Dec  3 09:01:00 2024\n"
    "From: bob@example.net\nSubject: two\n\n>From the start\nsecond\n\n"
    "From cid@example.com Tue Dec  3 09:02:00 2024\n"
    "From: cid@example.com\nSubject: three\n\nthird\n";

struct Source {
  const char* name;
  // Writes the mail under the test's folder; gives the arguments and standard input.
  std::function<std::vector<std::string>(const fs::path& dir, std::string& input)> make;
  // (path below the folder, or "-"; mbox index) of each message, in order.
  std::vector<std::pair<std::string, std::optional<size_t>>> expected;
};
void PrintTo(const Source& p, std::ostream* os) {
  *os << p.name;
}

class CheckSources : public CliTest, public ::testing::WithParamInterface<Source> {};

TEST_P(CheckSources, OneWellFormedLinePerMessageInOrder) {
  const Source& source = GetParam();
  std::string input;
  std::vector<std::string> args{"check", "--json", "-j", "2"};
  for (const std::string& a : source.make(dir, input)) args.push_back(a);
  const Result r = Run(args, input);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.Complaints().empty()) << r.err;
  const std::vector<json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), source.expected.size()) << r.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    ExpectWellFormed(lines[i], true);
    const auto& [path, index] = source.expected[i];
    EXPECT_EQ(lines[i]["path"], path == "-" ? path : (dir / path).string());
    if (index)
      EXPECT_EQ(lines[i]["index"], *index);
    else
      EXPECT_TRUE(lines[i]["index"].is_null());
  }
  // The summary on standard error counts what was checked.
  EXPECT_NE(r.err.find(std::to_string(lines.size()) + " messages:"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CheckSources,
    ::testing::Values(Source{"File",
                             [](const fs::path& dir, std::string&) {
                               WriteFile(dir / "plain.eml", Fixture("plain.eml"));
                               return std::vector<std::string>{(dir / "plain.eml").string()};
                             },
                             {{"plain.eml", std::nullopt}}},
                      // Searched recursively in name order; hidden and empty files are no mail.
                      Source{"Folder",
                             [](const fs::path& dir, std::string&) {
                               WriteFile(dir / "in" / "b.eml", Fixture("plain.eml"));
                               WriteFile(dir / "in" / "a" / "c.eml", Fixture("crlf.eml"));
                               WriteFile(dir / "in" / ".seen.eml", Fixture("plain.eml"));
                               WriteFile(dir / "in" / "lock", "");
                               return std::vector<std::string>{(dir / "in").string()};
                             },
                             {{"in/a/c.eml", std::nullopt}, {"in/b.eml", std::nullopt}}},
                      // cur/ and new/, never tmp/, where mail is still being delivered.
                      Source{"Maildir",
                             [](const fs::path& dir, std::string&) {
                               WriteFile(dir / "Maildir" / "cur" / "1733217118.M1P2.host:2,S",
                                         Fixture("plain.eml"));
                               WriteFile(dir / "Maildir" / "new" / "1733217200.M3P4.host",
                                         Fixture("crlf.eml"));
                               WriteFile(dir / "Maildir" / "tmp" / "1733217300.M5P6.host",
                                         "Subject: half");
                               return std::vector<std::string>{(dir / "Maildir").string()};
                             },
                             {{"Maildir/cur/1733217118.M1P2.host:2,S", std::nullopt},
                              {"Maildir/new/1733217200.M3P4.host", std::nullopt}}},
                      Source{"Mbox",
                             [](const fs::path& dir, std::string&) {
                               WriteFile(dir / "saved.mbox", kMbox);
                               return std::vector<std::string>{(dir / "saved.mbox").string()};
                             },
                             {{"saved.mbox", 0}, {"saved.mbox", 1}, {"saved.mbox", 2}}},
                      Source{"StandardInput",
                             [](const fs::path&, std::string& input) {
                               input = Fixture("crlf.eml");
                               return std::vector<std::string>{"-"};
                             },
                             {{"-", std::nullopt}}}),
    [](const ::testing::TestParamInfo<Source>& p) { return std::string(p.param.name); });

TEST_F(CheckSources, UnreadableInputIsAnErrorLineAndTheRunGoesOn) {
  const fs::path good = Write("good.eml", Fixture("plain.eml"));
  const Result r = Run({"check", "--json", (dir / "missing.eml").string(), good.string()});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 3);
  const std::vector<json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // Errors are said as they are found; the messages come in input order.
  const json& missing = lines[0]["path"] == good.string() ? lines[1] : lines[0];
  const json& checked = lines[0]["path"] == good.string() ? lines[0] : lines[1];
  ExpectWellFormed(missing, false);
  EXPECT_EQ(missing["path"], (dir / "missing.eml").string());
  EXPECT_NE(missing["error"].get<std::string>().find("no such file"), std::string::npos);
  ExpectWellFormed(checked, true);
}

// Many workers finish in any order, but the lines keep the order the paths were read in, an
// unreadable file's line among them in its place (it once went out as soon as it was read).
TEST_F(CheckSources, LinesKeepTheReadOrderWithManyWorkers) {
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "in/%02d.eml", i);
    Write(name, i % 7 == 3 ? std::string("\x01\x02 not mail") : Fixture("plain.eml"));
    expected.push_back((dir / name).string());
  }
  for (const char* workers : {"1", "4"}) {
    SCOPED_TRACE(workers);
    const Result r = Run({"check", "--json", "-j", workers, (dir / "in").string()});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3) << r.err;  // the files that are not mail
    std::vector<std::string> paths;
    size_t errors = 0;
    for (const json& line : JsonLines(r.out)) {
      paths.push_back(line["path"]);
      errors += !line["error"].is_null();
    }
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(errors, 6u);
  }
}

TEST_F(CheckSources, TextLinesAreAlignedOnePerMessage) {
  Write("in/a.eml", Fixture("plain.eml"));
  Write("in/bcd.eml", Fixture("crlf.eml"));
  // Longer than the padding, the longer first: the line after it still lines up with it.
  Write("in/c" + std::string(60, 'x') + ".eml", Fixture("plain.eml"));
  Write("in/d" + std::string(50, 'x') + ".eml", Fixture("plain.eml"));
  const Result r = Run({"check", "-j", "1", (dir / "in").string()});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  std::vector<size_t> columns;
  for (std::string line; std::getline(out, line);) {
    // Not a terminal: no colour codes.
    EXPECT_EQ(line.find('\033'), std::string::npos) << line;
    EXPECT_EQ(line.rfind((dir / "in").string(), 0), 0u) << line;
    EXPECT_NE(line.find('%'), std::string::npos) << line;
    columns.push_back(line.find_first_not_of(' ', line.find(' ')));  // where the verdict starts
  }
  ASSERT_EQ(columns.size(), 4u) << r.out;
  EXPECT_EQ(columns[0], columns[1]) << r.out;  // short paths are padded to one width
  EXPECT_GT(columns[2], columns[1]) << r.out;
  EXPECT_EQ(columns[2], columns[3]) << r.out;
}

// The program finds the plug-in built beside it, as it does for a person who names none.
TEST_F(CheckSources, FindsThePluginBesideItself) {
  const fs::path message = Write("plain.eml", Fixture("plain.eml"));
  const Result r =
      Spamflt({"--home", home.string(), "check", "--json", "-j", "1", message.string()});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  ExpectWellFormed(lines[0], true);
}

// A message our filter marked before keeps its spam verdict: the task takes it from the header
// and sends no report, and the line must still say spam rather than "not checked".
TEST_F(CheckSources, AMessageMarkedBeforeKeepsItsVerdict) {
  const struct {
    const char* header;
    const char* verdict;
  } cases[] = {{"Spam", "spam"}, {"Probable Spam", "probable-spam"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const fs::path message =
        Write("marked.eml", std::string("From: a@example.org\nX-SpamFlt-Status: ") + c.header +
                                "\nSubject: again\n\nbody\n");
    const Result r =
        Spamflt({"--home", home.string(), "check", "--json", "-j", "1", message.string()});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    ExpectWellFormed(lines[0], true);
    EXPECT_EQ(lines[0]["verdict"], c.verdict);
  }
}

}  // namespace
}  // namespace spamflt_cli
