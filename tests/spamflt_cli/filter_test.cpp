// spamflt filter: one message from a mail pipe, written back marked, never lost.
#include <sstream>

#include "run_spamflt.h"

namespace spamflt_cli {
namespace {

// The header lines of a message, one field per entry (continuation lines joined on).
std::vector<std::string> Fields(const std::string& header) {
  std::vector<std::string> fields;
  std::istringstream in(header);
  for (std::string line; std::getline(in, line);) {
    if (!fields.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
      fields.back() += "\n" + line;
    else
      fields.push_back(line);
  }
  return fields;
}

bool IsOwnMark(const std::string& field) {
  return strncasecmp(field.c_str(), "X-SpamFlt-", 10) == 0 ||
         strncasecmp(field.c_str(), "X-QIVFlt-", 9) == 0;
}

int ExitCodeFor(const std::string& status) {
  if (status == "Spam") return 1;
  if (status == "Probable Spam") return 2;
  return 0;
}

struct Piped {
  const char* name;
  std::string message;
};
void PrintTo(const Piped& p, std::ostream* os) {
  *os << p.name;
}

class Filter : public CliTest, public ::testing::WithParamInterface<Piped> {};

TEST_P(Filter, KeepsTheBodyAndEveryHeaderAndAddsOneStatus) {
  const std::string& message = GetParam().message;
  const Result r = Run({"filter", "--exit-code"}, message);
  ASSERT_TRUE(r.exited);
  EXPECT_TRUE(r.Complaints().empty()) << r.err;
  const Parts in = Split(message);
  const Parts out = Split(r.out);
  EXPECT_EQ(out.body, in.body);  // byte for byte
  // The header block keeps its line ends: a CRLF message stays CRLF throughout.
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  if (in.header.find("\r\n") != std::string::npos) {
    EXPECT_EQ(count(out.header, "\n"), count(out.header, "\r\n")) << out.header;
  }

  // Every field the message came with is there, in its order; only the subject may have
  // gained a prefix, and only our own marks are replaced.
  const std::vector<std::string> before = Fields(in.header), after = Fields(out.header);
  size_t at = 0;
  for (const std::string& field : before) {
    if (IsOwnMark(field)) continue;
    const bool subject = strncasecmp(field.c_str(), "Subject:", 8) == 0;
    while (at < after.size() && !(subject ? strncasecmp(after[at].c_str(), "Subject:", 8) == 0 &&
                                                after[at].ends_with(field.substr(9))
                                          : after[at] == field))
      ++at;
    EXPECT_LT(at, after.size()) << "lost or changed: " << field << "\n" << out.header;
  }
  ASSERT_EQ(HeaderCount(out.header, "X-SpamFlt-Status"), 1u) << out.header;
  const std::string status = HeaderValue(out.header, "X-SpamFlt-Status");
  EXPECT_TRUE(status == "Spam" || status == "Probable Spam" || status == "Not Detected") << status;
  // --exit-code says what the header says.
  EXPECT_EQ(r.status, ExitCodeFor(status)) << status;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Filter,
    ::testing::Values(Piped{"EightBitWithoutFinalLineEnd", Fixture("plain.eml")},
                      Piped{"CrlfMultipart", Fixture("crlf.eml")},
                      // A sender's own claim to be clean is not kept beside the real verdict.
                      Piped{"ForgedCleanStatus",
                            "From: x@example.org\nX-SpamFlt-Status: Not "
                            "Detected\nSubject: hello\n\nbody\n"}),
    [](const ::testing::TestParamInfo<Piped>& p) { return std::string(p.param.name); });

struct Breakage {
  const char* name;
  std::vector<std::string> options;  // before "filter"
  const char* settings;              // settings.json, or null
  const char* complaint;             // what the one error line names
};
void PrintTo(const Breakage& p, std::ostream* os) {
  *os << p.name;
}

class FilterFailure : public CliTest, public ::testing::WithParamInterface<Breakage> {};

// Mail must never be lost to the filter's own trouble: it goes on as it came, the trouble is
// said on standard error, and the pipe sees success so that delivery goes on.
TEST_P(FilterFailure, PassesTheMessageOnUnchanged) {
  const Breakage& b = GetParam();
  if (b.settings) WriteFile(home / "settings.json", b.settings);
  std::vector<std::string> args{"--home", home.string()};
  args.insert(args.end(), b.options.begin(), b.options.end());
  args.insert(args.end(), {"filter", "--exit-code"});
  const std::string message = Fixture("plain.eml");
  const Result r = Spamflt(args, message);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, message);
  const std::vector<std::string> complaints = r.Complaints();
  ASSERT_EQ(complaints.size(), 1u) << r.err;
  EXPECT_NE(complaints[0].find(b.complaint), std::string::npos) << complaints[0];
  EXPECT_NE(complaints[0].find("unchanged"), std::string::npos) << complaints[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FilterFailure,
    ::testing::Values(Breakage{"MissingPlugin",
                               {"--plugin", "/nonexistent/libantispam.so"},
                               nullptr,
                               "/nonexistent/libantispam.so"},
                      Breakage{"BrokenSettings",
                               {"--plugin", AS_PLUGIN_PATH},
                               "{\n  \"SpamLevelHigh\": 90,\n  \"SpamLevelLow\": ,\n}\n",
                               "settings.json:3:"}),
    [](const ::testing::TestParamInfo<Breakage>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace spamflt_cli
