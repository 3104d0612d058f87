// check: verdicts for many messages; filter: one message marked, for a mail pipe; mark: marked
// copies or files replaced in place.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "cli/spamflt/commands.h"
#include "cli/spamflt/mail_pipeline.h"
#include "cli/spamflt/report_format.h"

namespace spamflt {

// Sends messages through the session's world to print verdicts, pass one message down a mail pipe
// or write marked copies. For check and mark, RunPipeline takes one callback that checks an item
// for a given worker, one that receives the outcome and one for sources that cannot be read;
// filter calls Check itself as worker 0. Verdict 2 is spam, 1 probable spam, and the totals are
// kept once the messages are done. The worker count falls back to the number of cores, and to 1
// where hardware_concurrency reports 0 because it cannot tell.
unsigned DefaultWorkers() {
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

namespace fs = std::filesystem;

struct CheckOptions {
  std::vector<std::string> paths;
  // 0 means the option was not given and selects DefaultWorkers(); the option itself accepts only
  // 1 to 256.
  unsigned workers = 0;
  bool json = false;
};

void RunCheck(const Globals& globals, const CheckOptions& options, int& status) {
  Session session;
  if (!OpenOrComplain(globals, options.workers ? options.workers : DefaultWorkers(), session,
                      status))
    return;
  const bool terminal = ::isatty(STDOUT_FILENO);
  TextStyle style;
  // Colour codes would spoil JSON and piped output, so they need a terminal and the text form.
  style.colour = terminal && !options.json;
  // Plain counters without a lock: the outcome callback that raises them must not run on two
  // threads at once.
  size_t spam = 0, probable = 0, clean = 0, failed = 0;
  const PipelineCounts counts = RunPipeline(
      *session.world, options.paths,
      [&](unsigned worker, const MailItem& item) {
        return session.world->Check(worker, item.bytes);
      },
      [&](const MailItem& item, Outcome& outcome) {
        // `done` is tested first because the verdict counts only for a finished check.
        if (!outcome.done)
          ++failed;
        else if (outcome.verdict == 2)
          ++spam;
        else if (outcome.verdict == 1)
          ++probable;
        else
          ++clean;
        std::cout << (options.json ? JsonLine(item.path, item.index, outcome)
                                   : TextLine(item.path, item.index, outcome, style))
                  << '\n';
      },
      [&](const SourceError& e) {
        // In JSON mode a source error becomes a line on standard output too, without an index, so
        // a reader of the output sees it beside the verdicts.
        if (options.json) {
          Outcome none;
          none.error = e.message;
          std::cout << JsonLine(e.path, std::nullopt, none) << '\n';
        } else {
          Complain(e.path + ": " + e.message);
        }
      },
      !globals.quiet && ::isatty(STDERR_FILENO) && !terminal);
  // Flushed so that the verdicts come out ahead of the summary on standard error.
  std::cout.flush();
  KeepTotals(session);
  // The rate falls back to 0 when no time was measured, which avoids a division by zero.
  if (!globals.quiet)
    std::fprintf(stderr,
                 "%zu messages: %zu spam, %zu probable spam, %zu not spam, %zu failed; "
                 "%zu unreadable; %.0f msgs/s\n",
                 counts.messages, spam, probable, clean, failed, counts.unreadable,
                 counts.seconds > 0 ? counts.messages / counts.seconds : 0.0);
  // Spam does not affect the exit code here; a single failed message or unreadable source does.
  status = (failed || counts.unreadable) ? kExitUnchecked : kExitOk;
}

void RunFilter(const Globals& globals, bool exit_code, int& status) {
  // The whole message is read before the session is opened, so it is in hand to pass on even if
  // opening fails.
  const std::string message{std::istreambuf_iterator<char>(std::cin),
                            std::istreambuf_iterator<char>()};
  // Set before anything can fail: the error path below returns with this value, even under
  // --exit-code.
  status = kExitOk;
  Outcome outcome;
  Session session;
  std::string error;
  if (OpenSession(globals, 1, session, error)) {
    outcome = session.world->Check(0, message);
    if (!outcome.done) error = outcome.error;
  }
  // Whatever went wrong, the mail goes on: a filter must never lose a message.
  const std::string& out = outcome.done && outcome.marked ? *outcome.marked : message;
  // The mail is written and flushed before totals and complaints are dealt with, so trouble there
  // cannot hold it back.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // There is no world when the session did not open, and then nothing was counted.
  if (session.world) KeepTotals(session);
  if (!error.empty()) {
    Complain(error + " (message passed on unchanged)");
    return;
  }
  // The exit codes run opposite to the verdicts: as the flag's help says, spam (verdict 2) exits 1
  // and probable spam (verdict 1) exits 2.
  if (exit_code && outcome.verdict == 2) status = kExitSpam;
  if (exit_code && outcome.verdict == 1) status = kExitProbableSpam;
}

// Workers may make one folder at once: finding it made by another is no failure.
bool MakeFolder(const fs::path& folder, std::string& why) {
  std::error_code ec;
  // create_directories also returns false for a folder that already exists, so the error code
  // decides, not the return value.
  fs::create_directories(folder, ec);
  if (ec) why = "cannot make " + folder.string() + ": " + ec.message();
  return !ec;
}

// By the time RunMark runs, exactly one of `out` and `in_place` is in effect: the parser rejects
// both together and the callback rejects neither.
struct MarkOptions {
  std::vector<std::string> paths;
  std::string out;
  bool in_place = false;
  unsigned workers = 0;
};

void RunMark(const Globals& globals, const MarkOptions& options, int& status) {
  Session session;
  if (!OpenOrComplain(globals, options.workers ? options.workers : DefaultWorkers(), session,
                      status))
    return;
  if (!options.in_place) {
    std::error_code ec;
    // The error code is not looked at; what matters is whether a folder is there afterwards, made
    // now or earlier.
    fs::create_directories(options.out, ec);
    if (!fs::is_directory(options.out)) {
      Complain("cannot make the output folder " + options.out);
      status = kExitSetup;
      return;
    }
  }
  // Each copy has a name of its own: two messages of a run never share one, so that no marked
  // copy silently replaces another (two files of the same name named on the command line).
  std::mutex targets_mutex;
  // Maps each claimed target to the source it came from, so that a refusal can name the first one.
  std::map<fs::path, std::string> targets;
  const auto claim = [&](const fs::path& target, const std::string& path, std::string& why) {
    std::lock_guard lock(targets_mutex);
    // emplace leaves an existing entry alone. If a/1.eml and b/1.eml both lead to out/1.eml, the
    // second is refused and `it` still points to a/1.eml. Workers call this concurrently, hence
    // the lock.
    const auto [it, fresh] = targets.emplace(target, path);
    if (!fresh) why = "not written: " + target.string() + " is the marked copy of " + it->second;
    return fresh;
  };
  size_t failed = 0;
  TextStyle style;
  const PipelineCounts counts = RunPipeline(
      *session.world, options.paths,
      [&](unsigned worker, const MailItem& item) {
        Outcome outcome = session.world->Check(worker, item.bytes);
        if (!outcome.done) return outcome;
        // Without a marked form the original bytes are written, so a checked message gets its copy
        // either way.
        const std::string& bytes = outcome.marked ? *outcome.marked : item.bytes;
        std::string why;
        fs::path target;
        if (options.in_place) {
          target = item.path;
        } else {
          target = fs::path(options.out) / item.name;
          // += extends the file name itself, where /= would add a folder level: index 3 of "box"
          // becomes "box.3".
          if (item.index) target += "." + std::to_string(*item.index);
        }
        // The order of this chain matters. An mbox message is refused first, since writing it
        // would replace the whole mbox with one message. A target is claimed before its folder is
        // made and its bytes are written, so a refused copy leaves the disk untouched.
        if (item.index && options.in_place) {
          outcome.done = false;
          outcome.error = "an mbox file is not marked in place; use --out";
        } else if (!options.in_place && !claim(target, item.path, why)) {
          outcome.done = false;
          outcome.error = why;
        } else if (!options.in_place && !MakeFolder(target.parent_path(), why)) {
          outcome.done = false;
          outcome.error = why;
        } else if (!WriteFileAtomically(target, bytes, why)) {
          outcome.done = false;
          outcome.error = why;
        }
        return outcome;
      },
      [&](const MailItem& item, Outcome& outcome) {
        // Printing and counting happen here and not in the worker callback, which runs for several
        // messages at once.
        if (outcome.done) {
          if (!globals.quiet) std::cout << TextLine(item.path, item.index, outcome, style) << '\n';
        } else {
          ++failed;
          Complain(item.path + ": " + outcome.error);
        }
      },
      [&](const SourceError& e) { Complain(e.path + ": " + e.message); }, false);
  KeepTotals(session);
  status = (failed || counts.unreadable) ? kExitUnchecked : kExitOk;
}

}  // namespace

void AddCheckCommands(CLI::App& app, const Globals& globals, int& status) {
  // Shared, because the parser fills the options and runs the callback after this function has
  // returned; the lambda's copy keeps them alive.
  auto check = std::make_shared<CheckOptions>();
  CLI::App* c = app.add_subcommand("check", "Check messages and print a verdict for each");
  c->add_option("paths", check->paths,
                "Message files, folders, Maildir folders, mbox files, or - for standard input")
      ->required();
  c->add_option("-j,--jobs", check->workers, "Workers checking at once (default: the cores)")
      ->check(CLI::Range(1u, 256u));
  c->add_flag("--json", check->json, "One JSON object per message and line");
  c->callback([&globals, &status, check] { RunCheck(globals, *check, status); });

  auto exit_code = std::make_shared<bool>(false);
  CLI::App* f = app.add_subcommand(
      "filter", "Read one message on standard input and write it marked on standard output");
  f->add_flag("--exit-code", *exit_code, "Exit 1 for spam, 2 for probable spam, 0 otherwise");
  f->callback([&globals, &status, exit_code] { RunFilter(globals, *exit_code, status); });

  auto mark = std::make_shared<MarkOptions>();
  CLI::App* m =
      app.add_subcommand("mark", "Write marked copies of messages, or mark them in place");
  m->add_option("paths", mark->paths, "Message files, folders, Maildir folders or mbox files")
      ->required();
  auto* out = m->add_option("--out", mark->out,
                            "Folder for the marked copies; a folder named on the command line "
                            "is copied with its name and layout");
  auto* in_place = m->add_flag("--in-place", mark->in_place,
                               "Replace each file atomically with its marked form");
  // Rules out giving both; giving neither is caught in the callback below.
  out->excludes(in_place);
  m->add_option("-j,--jobs", mark->workers, "Workers checking at once (default: the cores)")
      ->check(CLI::Range(1u, 256u));
  m->callback([&globals, &status, mark] {
    // Thrown as a CLI11 error, so it is reported like any other mistake on the command line,
    // before a session is opened.
    if (mark->out.empty() && !mark->in_place)
      throw CLI::RequiredError("mark needs --out DIR or --in-place", CLI::ExitCodes::RequiredError);
    // A message read from a pipe has no file to replace or to name a copy after.
    if (std::find(mark->paths.begin(), mark->paths.end(), "-") != mark->paths.end())
      throw CLI::ValidationError("mark reads no standard input; use 'spamflt filter'",
                                 CLI::ExitCodes::ValidationError);
    RunMark(globals, *mark, status);
  });
}

}  // namespace spamflt
