// What goes wrong is said in one line that names it, with the documented exit status, and
// never as a crash.
#include <unistd.h>

#include <regex>

#include "run_spamflt.h"

namespace spamflt_cli {
namespace {

// Provokes one fault per case, in the mail, settings, data folder, plug-in or command line, and
// expects a normal exit with a fixed status, one error line and nothing on standard output. The
// `make` function of a Fault prepares the disk and returns the arguments; the single parameterized
// test builds the command from them, runs it and compares. `make` has to run first, because it may
// change the `home` that the command then names.
constexpr int kUnchecked = 3;  // some message could not be read or checked
constexpr int kSetup = 4;      // data folder, settings, plug-in or services unusable
constexpr int kUsage = 64;     // the command line is wrong

struct Fault {
  const char* name;
  // Prepares the folder `dir` and gives the command line after "--home <home>" (the built
  // plug-in is named unless the line names one); may point `home` elsewhere.
  std::function<std::vector<std::string>(const fs::path& dir, fs::path& home)> make;
  int status;
  // Searched for anywhere in the line, so a case that cares about the start or end anchors it with
  // ^ or $.
  const char* complaint;  // a pattern the one error line must match
};
// GoogleTest finds this by argument type, so it must stay in the namespace of Fault; without it a
// failure shows the parameter as raw bytes.
void PrintTo(const Fault& p, std::ostream* os) {
  *os << p.name;
}

// Each case gets a fixture object of its own, so a changed `home` does not reach the next one.
class Errors : public CliTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(Errors, OneLineThatNamesTheFaultAndTheDocumentedStatus) {
  const Fault& fault = GetParam();
  const std::vector<std::string> args = fault.make(dir, home);
  // An empty list means "skip", so a case cannot use it to stand for a command line without
  // arguments.
  if (args.empty()) GTEST_SKIP() << "not possible for this user";
  std::vector<std::string> command{"--home", home.string()};
  // Only an argument that is exactly "--plugin" counts as naming one. The default goes in ahead of
  // the command word.
  if (std::find(args.begin(), args.end(), "--plugin") == args.end())
    command.insert(command.end(), {"--plugin", AS_PLUGIN_PATH});
  command.insert(command.end(), args.begin(), args.end());
  const Result r = Spamflt(command);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, fault.status) << r.err;
  const std::vector<std::string> complaints = r.Complaints();
  // Must stop the test on a mismatch, as the next check reads the first complaint.
  ASSERT_EQ(complaints.size(), 1u) << r.err;
  EXPECT_TRUE(std::regex_search(complaints[0], std::regex(fault.complaint)))
      << complaints[0] << "\ndoes not match: " << fault.complaint;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// Writes the text as it stands, broken or not, so the line numbers in the expected complaints
// count from its first character.
std::string Settings(const fs::path& home, const std::string& text) {
  WriteFile(home / "settings.json", text);
  return (home / "settings.json").string();
}

// The message itself is readable mail, so the expected fault has to come from what the case set up
// around it. It is written to `dir`, not `home`, and so works with an unusable home too.
std::vector<std::string> CheckOne(const fs::path& dir) {
  WriteFile(dir / "plain.eml", Fixture("plain.eml"));
  return {"check", (dir / "plain.eml").string()};
}

// The last argument makes the test names from Fault::name, which must therefore be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cli, Errors,
    ::testing::Values(
        Fault{"MissingPath",
              [](const fs::path& dir, fs::path&) {
                return std::vector<std::string>{"check", (dir / "nope.eml").string()};
              },
              kUnchecked, "nope\\.eml: no such file or directory$"},
        Fault{"EmptyFolder",
              [](const fs::path& dir, fs::path&) {
                fs::create_directories(dir / "empty");
                return std::vector<std::string>{"check", (dir / "empty").string()};
              },
              kUnchecked, "empty: folder holds no mail$"},
        Fault{"FolderOfEmptyFiles",
              [](const fs::path& dir, fs::path&) {
                // Unlike EmptyFolder there are files here, but with no content they must not count
                // as mail.
                WriteFile(dir / "blank" / "1", "");
                WriteFile(dir / "blank" / "2", "");
                return std::vector<std::string>{"check", (dir / "blank").string()};
              },
              kUnchecked, "blank: folder holds no mail$"},
        Fault{"BinaryFile",
              [](const fs::path& dir, fs::path&) {
                // The length 16 is needed because the text holds zero bytes, at the first of which
                // the string would end. The literal is split since "\x7fE" would read E as another
                // hex digit.
                WriteFile(dir / "a.out", std::string("\x7f"
                                                     "ELF\2\1\1\0\0\0\0\0\0\0\0\0",
                                                     16));
                return std::vector<std::string>{"check", (dir / "a.out").string()};
              },
              kUnchecked, "a\\.out: not a mail message"},
        Fault{"BrokenSettingsJson",
              [](const fs::path& dir, fs::path& home) {
                // The colon is missing after "SpamLevelLow", on the third line.
                Settings(home, "{\n  \"SpamLevelHigh\": 90,\n  \"SpamLevelLow\" 60\n}\n");
                return CheckOne(dir);
              },
              kSetup, "settings\\.json:3: .*syntax error"},
        Fault{"UnknownSettingsField",
              [](const fs::path& dir, fs::path& home) {
                Settings(home, "{\n  \"SpamLevelHigh\": 90,\n\n  \"SpamLevelHihg\": 80\n}\n");
                return CheckOne(dir);
              },
              kSetup, "settings\\.json:4: \"SpamLevelHihg\" is not a settings field$"},
        Fault{"SettingsValueOfTheWrongKind",
              [](const fs::path& dir, fs::path& home) {
                Settings(home,
                         "{\n  \"Users\": [\n    {\"UserName\": \".DEFAULT\",\n"
                         "     \"CheckNonLatin\": \"yes\"}\n  ]\n}\n");
                return CheckOne(dir);
              },
              kSetup, "settings\\.json:4: \"Users\\[0\\]\\.CheckNonLatin\" must be a whole number"},
        Fault{"HomeBelowAFile",
              [](const fs::path& dir, fs::path& home) {
                // A regular file as parent stops the folder from being made even for root, so this
                // case needs no skip.
                WriteFile(dir / "file", "x");
                home = dir / "file" / "home";
                return CheckOne(dir);
              },
              kSetup, "cannot make the data folder .*/file/home"},
        Fault{"HomeNotWritable",
              [](const fs::path& dir, fs::path& home) {
                if (::geteuid() == 0) return std::vector<std::string>{};  // root writes anyway
                fs::create_directories(home);
                // Read and execute let the folder be entered and listed, but no file can be
                // created in it.
                fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec);
                return CheckOne(dir);
              },
              kSetup, "data folder .* is not writable"},
        Fault{"MissingPlugin",
              [](const fs::path& dir, fs::path&) {
                // Naming a plug-in here keeps the test from adding the built one.
                std::vector<std::string> args{"--plugin", (dir / "libnone.so").string()};
                for (const std::string& a : CheckOne(dir)) args.push_back(a);
                return args;
              },
              kSetup, "cannot load the plug-in .*libnone\\.so"},
        Fault{"UnknownOption",
              [](const fs::path& dir, fs::path&) {
                // "x" does not exist, yet the status is 64 and not 3: the command line is judged
                // before the paths are read.
                return std::vector<std::string>{"check", "--bogus", (dir / "x").string()};
              },
              kUsage, "--bogus"},
        Fault{"NoWorkers",
              [](const fs::path& dir, fs::path&) {
                // The complaint gives the long name --jobs although -j was typed.
                return std::vector<std::string>{"check", "-j", "0", (dir / "x").string()};
              },
              kUsage, "--jobs"},
        Fault{"UnknownCommand",
              [](const fs::path&, fs::path&) { return std::vector<std::string>{"chekc"}; }, kUsage,
              "no command 'chekc'"},
        Fault{"UnknownOptionBeforeTheCommand",
              [](const fs::path&, fs::path&) { return std::vector<std::string>{"--bogus"}; },
              kUsage, "no option --bogus"},
        Fault{"MarkWithoutTarget",
              [](const fs::path& dir, fs::path&) {
                return std::vector<std::string>{"mark", (dir / "x").string()};
              },
              kUsage, "^spamflt: mark needs --out DIR or --in-place$"},
        Fault{"MarkStandardInput",
              [](const fs::path&, fs::path&) {
                return std::vector<std::string>{"mark", "--in-place", "-"};
              },
              kUsage, "standard input"},
        Fault{"TrainWithoutLabel",
              [](const fs::path& dir, fs::path&) {
                return std::vector<std::string>{"train", (dir / "x").string()};
              },
              kUsage, "^spamflt: train needs --spam or --ham$"}),
    [](const ::testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace spamflt_cli
