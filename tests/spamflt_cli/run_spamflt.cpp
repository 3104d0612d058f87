/*
 * Starts the program under test as a child process and hands the tests what they judge it by. A
 * finished run goes through one call that feeds standard input, drains both output pipes under a
 * deadline and reaps the child; a run to be stopped half-way is held by an object that kills it.
 * The remaining helpers split messages, look up header fields, parse JSON lines and read or write
 * files. The test fixture builds on these, giving each test its own temporary folder and adding
 * the common options to each command line.
 */
#include "run_spamflt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

extern char** environ;

namespace spamflt_cli {
namespace {

// Long enough for a slow sanitizer build, short enough that a hung run fails the test.
constexpr auto kWatchdog = std::chrono::seconds(60);

// The pointers lead into the strings of `args`, so `args` must outlive the returned array and stay
// unchanged. The closing null is what ends the list for posix_spawn.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(AS_SPAMFLT_PATH));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Setting the descriptor to -1 makes a second call harmless and tells the poll loop that this
// stream is finished.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::vector<std::string> Result::Complaints() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("spamflt: ", 0) == 0) lines.push_back(line);
  return lines;
}

Result Spamflt(const std::vector<std::string>& args, const std::string& input) {
  Result result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the child, which gets only the dup2
  // copies. If it inherited the write end of its own input, it would never see the end of that
  // input.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv = Argv(args);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, AS_SPAMFLT_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are closed here by now. A write end still open in this process would keep the
  // reads below from ever reaching end of file.
  int to_child = in[1], from_out = out[0], from_err = err[0];
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << AS_SPAMFLT_PATH << ": " << std::strerror(spawned);
    CloseFd(to_child);
    CloseFd(from_out);
    CloseFd(from_err);
    return result;
  }
  // With nothing to send, the child must see end of file at once; the loop closes this pipe only
  // after a write.
  if (input.empty()) CloseFd(to_child);
  ::fcntl(to_child, F_SETFL, O_NONBLOCK);
  // The child may answer before it has read all of its input (an error at start): feed and
  // drain at once so that neither side waits on the other.
  size_t written = 0;
  // One deadline covers the whole run, so a child that keeps trickling output cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  bool timed_out = false;
  while (from_out >= 0 || from_err >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    for (int fd : {from_out, from_err})
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // After a timeout or an interrupted poll the revents are still the zeros set above, so no
    // entry is handled and the next round works out the time left again.
    if (::poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == to_child) {
        // A non-blocking write may take only part of the input. If 65536 of 100000 bytes go in,
        // the next round starts at offset 65536 with 34464 to send.
        const ssize_t w = ::write(to_child, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) written = input.size();  // the child stopped reading
        if (written == input.size()) CloseFd(to_child);
        continue;
      }
      char buffer[65536];
      const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == from_out ? result.out : result.err;
      if (r > 0) {
        // A result of 0 is end of file and closes the stream, as does a read error; an interrupted
        // read keeps it open for the next round.
        sink.append(buffer, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        CloseFd(fds[i].fd == from_out ? from_out : from_err);
      }
    }
  }
  CloseFd(to_child);
  CloseFd(from_out);
  CloseFd(from_err);
  if (timed_out) {
    ::kill(pid, SIGKILL);
    ADD_FAILURE() << "spamflt did not end within " << kWatchdog.count() << " s";
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with code 3 gives exited true and status 3; a run killed by the watchdog gives false
  // and -1.
  result.exited = !timed_out && WIFEXITED(status);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // After a timeout the signal is our own SIGKILL, and that failure has been reported already.
  if (WIFSIGNALED(status) && !timed_out)
    ADD_FAILURE() << "spamflt died of signal " << WTERMSIG(status) << "\n" << result.err;
  return result;
}

// Output goes to /dev/null, so the child cannot stall on a pipe that nobody drains. Standard error
// stays that of the test program.
Running::Running(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = Argv(args);
  if (posix_spawn(&pid_, AS_SPAMFLT_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ < 0) ADD_FAILURE() << "cannot start " << AS_SPAMFLT_PATH;
}

Running::~Running() {
  Kill();
}

// Waiting reaps the child, so its files no longer change once this returns. Resetting the pid
// makes the destructor's later call do nothing; a kill with -1 would signal every process we may
// signal.
void Running::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The last argument turns exceptions off: bad text, an empty line included, comes back as a
    // discarded value.
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
      ADD_FAILURE() << "not a JSON object: " << line;
    else
      lines.push_back(std::move(parsed));
  }
  return lines;
}

// A file that cannot be opened reads as an empty string, which Fixture and the engine probe rely
// on.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Fixture(const std::string& name) {
  const fs::path path = fs::path(AS_SOURCE_DIR) / "tests" / "fixtures" / "spamflt_cli" / name;
  std::string bytes = ReadFile(path);
  if (bytes.empty()) ADD_FAILURE() << "missing fixture " << path;
  return bytes;
}

// The header keeps its last line end and the empty line belongs to neither part: "A: 1\r\n\r\nhi"
// has its match at 4, giving the header "A: 1\r\n" and the body "hi". Without an empty line the
// whole message is header.
Parts Split(const std::string& message) {
  // The first empty line ends the header, whichever line ends the message uses.
  const size_t lf = message.find("\n\n");
  const size_t crlf = message.find("\r\n\r\n");
  if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
    return {message.substr(0, crlf + 2), message.substr(crlf + 4)};
  if (lf != std::string::npos) return {message.substr(0, lf + 1), message.substr(lf + 2)};
  return {message, ""};
}

namespace {
// Names match without regard to case. Continuation lines are not joined, so a folded field yields
// just its first line.
std::vector<std::string> FieldValues(const std::string& header, const std::string& name) {
  std::vector<std::string> values;
  std::istringstream in(header);
  const std::string prefix = name + ":";
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < prefix.size() || strncasecmp(line.c_str(), prefix.c_str(), prefix.size()))
      continue;
    std::string value = line.substr(prefix.size());
    // For a blank value the search gives npos, and the erase then empties the string.
    value.erase(0, value.find_first_not_of(' '));
    values.push_back(value);
  }
  return values;
}
}  // namespace

std::string HeaderValue(const std::string& header, const std::string& name) {
  const std::vector<std::string> values = FieldValues(header, name);
  return values.empty() ? std::string() : values.front();
}

size_t HeaderCount(const std::string& header, const std::string& name) {
  return FieldValues(header, name).size();
}

bool EngineInstalled() {
  static const bool installed = [] {
    char scratch[] = "/tmp/spamflt-cli-probe-XXXXXX";
    if (!::mkdtemp(scratch)) return true;  // let the tests run and say what is wrong
    const fs::path dir = scratch;
    WriteFile(dir / "probe.eml", Fixture("plain.eml"));
    const Result r =
        Spamflt({"--home", (dir / "home").string(), "--plugin", AS_PLUGIN_PATH, "--trace",
                 (dir / "trace").string(), "check", "--json", (dir / "probe.eml").string()});
    // Two signs that agree: the engine rates every message it checks (an entry of kind 39),
    // and the plug-in traces its failure to obtain the service. Only both together skip, so
    // that an engine that is there but broken fails the tests instead of hiding them.
    bool rated = false;
    for (const nlohmann::json& line : JsonLines(r.out))
      for (const nlohmann::json& check : line.value("checks", nlohmann::json::array()))
        rated |= check.value("kind", 0) == 39;
    // The trace has to be read before the folder is removed. If no trace was written, the text is
    // not found and the engine counts as installed.
    const bool missing =
        ReadFile(dir / "trace").find("Can't get QivFlt service") != std::string::npos;
    fs::remove_all(dir);
    return rated || !missing;
  }();
  return installed;
}

void CliTest::SetUp() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string pattern = (fs::temp_directory_path() / "spamflt-cli-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
  dir = pattern;
  home = dir / "home";
}

// Write permission is added to each folder before the iterator steps into it, and removal comes
// last because deleting entries needs that permission on their folder.
void CliTest::TearDown() {
  std::error_code ec;
  // A test may leave a folder without write permission behind.
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
    if (entry.is_directory(ec))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir, ec);
}

std::vector<std::string> CliTest::Command(const std::vector<std::string>& args) const {
  std::vector<std::string> command{"--home", home.string(), "--plugin", AS_PLUGIN_PATH};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// A failed run is recorded without stopping, so the lines it did print are still parsed and
// returned.
std::vector<nlohmann::json> CliTest::CheckJson(const std::vector<std::string>& paths) const {
  std::vector<std::string> args{"check", "--json", "-j", "2"};
  args.insert(args.end(), paths.begin(), paths.end());
  const Result r = Run(args);
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << "\n" << r.err;
  return JsonLines(r.out);
}

fs::path CliTest::Write(const std::string& relative, const std::string& bytes) const {
  const fs::path path = dir / relative;
  WriteFile(path, bytes);
  return path;
}

}  // namespace spamflt_cli
