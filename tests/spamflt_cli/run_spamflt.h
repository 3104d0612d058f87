// Runs the built spamflt program as a person or a mail system does: a command line, standard
// input, and a data folder of the test's own. The binary and the plug-in library come from
// the build (AS_SPAMFLT_PATH, AS_PLUGIN_PATH).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace spamflt_cli {

namespace fs = std::filesystem;

struct Result {
  bool exited = false;  // ended by exit(), not by a signal or the watchdog
  int status = -1;      // the exit status when it exited
  std::string out;
  std::string err;

  // The lines of standard error that say what went wrong ("spamflt: ..."), without the
  // summary and hint lines around them.
  std::vector<std::string> Complaints() const;
};

// Runs `args` (without the program name) with `input` on standard input. A run that does not
// end within a minute is killed and reported as not exited.
Result Spamflt(const std::vector<std::string>& args, const std::string& input = {});

// A run left going, for a test that stops it mid-way.
class Running {
 public:
  explicit Running(const std::vector<std::string>& args);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  // SIGKILL, then wait: the run gets no chance to tidy up.
  void Kill();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// One JSON object per line of `text`; a line that is not one fails the calling test.
std::vector<nlohmann::json> JsonLines(const std::string& text);

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& bytes);
// A message of tests/fixtures/spamflt_cli.
std::string Fixture(const std::string& name);

// The header block (without the empty line) and the body of a message.
struct Parts {
  std::string header;
  std::string body;
};
Parts Split(const std::string& message);
// The value of the first header field `name` ("" when missing), and how many there are.
std::string HeaderValue(const std::string& header, const std::string& name);
size_t HeaderCount(const std::string& header, const std::string& name);

// Whether the spamflt under test runs with an engine service. The checks of the pipeline that
// follow the engine (test messages, local database, training) have nothing to run on without
// it, so the tests of those skip, naming why. Asked once per program.
bool EngineInstalled();

// A fresh data folder and work folder per test, removed afterwards.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // spamflt --home <home> --plugin <plug-in> args...
  std::vector<std::string> Command(const std::vector<std::string>& args) const;
  Result Run(const std::vector<std::string>& args, const std::string& input = {}) const {
    return Spamflt(Command(args), input);
  }
  // `check --json` of the paths; each line parsed. The run must succeed.
  std::vector<nlohmann::json> CheckJson(const std::vector<std::string>& paths) const;
  fs::path Write(const std::string& relative, const std::string& bytes) const;

  fs::path dir;   // the test's work folder
  fs::path home;  // dir/home, not made beforehand: spamflt makes it on first use
};

#define SKIP_WITHOUT_ENGINE()                                                            \
  do {                                                                                   \
    if (!::spamflt_cli::EngineInstalled())                                               \
      GTEST_SKIP() << "spamflt has no engine service installed: the plug-in says it "    \
                      "cannot get one, and no check carries an engine rating (kind 39)"; \
  } while (0)

}  // namespace spamflt_cli
