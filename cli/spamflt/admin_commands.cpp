// bases compile, stats, settings show|set|edit.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "cli/spamflt/commands.h"
#include "cli/spamflt/settings_file.h"

// Carries out the bases, stats and settings subcommands, which AddAdminCommands registers as
// callbacks on the command-line parser. A callback opens a session, or only its home when editing,
// does its work and leaves the exit code in the caller's `status`. The callbacks hold `globals`
// and `status` by reference, so both must outlive the parsing.
extern char** environ;

namespace spamflt {
namespace {

void RunCompile(const Globals& globals, int& status) {
  Session session;
  // The second argument is the number of workers. Compiling goes through the session's world and
  // asks for one; the commands that use only the home and the settings ask for 0.
  if (!OpenOrComplain(globals, 1, session, status)) return;
  const int32_t answer = session.world->CompileBases();
  // Negative answers are failures, shown as their 32-bit pattern: -1 prints as 0xFFFFFFFF.
  if (answer < 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(answer));
    Complain(std::string("compiling the bases failed (") + code + ")");
    status = kExitSetup;
    return;
  }
  if (!globals.quiet) std::cout << "bases compiled\n";
  status = kExitOk;
}

void RunStats(const Globals& globals, int& status) {
  Session session;
  if (!OpenOrComplain(globals, 0, session, status)) return;
  const Totals totals = session.home.LoadTotals();
  // The casts make the arguments match %llu whatever integer type the totals have.
  std::printf(
      "messages checked\t%llu\nspam detected\t%llu\nURLs looked up\t%llu\n"
      "URLs found\t%llu\nphishing URLs looked up\t%llu\nphishing URLs found\t%llu\n",
      static_cast<unsigned long long>(totals.processed),
      static_cast<unsigned long long>(totals.spam),
      static_cast<unsigned long long>(totals.urls_looked_up),
      static_cast<unsigned long long>(totals.urls_found),
      static_cast<unsigned long long>(totals.phishing_looked_up),
      static_cast<unsigned long long>(totals.phishing_found));
  status = kExitOk;
}

// Runs the user's editor on `file` through the shell, as version-control tools do; the file
// name travels as an argument, never inside the command text.
bool Edit(const std::string& file) {
  // VISUAL wins over EDITOR, and a variable set to nothing counts as unset.
  const char* editor = std::getenv("VISUAL");
  if (!editor || !*editor) editor = std::getenv("EDITOR");
  if (!editor || !*editor) editor = "vi";
  // The editor stays unquoted so that it may carry options: "vi -n" becomes vi -n "$1". The quotes
  // round $1 keep a file name with spaces in one piece.
  const std::string command = std::string(editor) + " \"$1\"";
  // The second "sh" fills $0, which puts the file into $1.
  const char* argv[] = {"sh", "-c", command.c_str(), "sh", file.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return false;
  int wait_status = 0;
  // Succeeds only on a normal exit with code 0; an editor killed by a signal counts as failed.
  return waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status) &&
         WEXITSTATUS(wait_status) == 0;
}

void RunSettingsEdit(const Globals& globals, int& status) {
  Session session;
  std::string error;
  // Opens the home by itself instead of through OpenOrComplain, because settings that do not load
  // must still reach the editor.
  const std::optional<std::filesystem::path> dir = Home::Locate(globals.home, error);
  if (!dir || !session.home.Open(*dir, error)) {
    Complain(error);
    status = kExitSetup;
    return;
  }
  std::string text;
  if (session.home.LoadSettings(session.settings, error)) {
    text = FormatSettings(session.settings);
  } else {
    // A broken file is the one a person most needs to edit: open its own text, with the fault
    // named, rather than refusing to start.
    Complain(error);
    std::stringstream old;
    old << std::ifstream(session.home.SettingsFile(), std::ios::binary).rdbuf();
    text = old.str();
  }
  char scratch[] = "/tmp/spamflt-settings-XXXXXX.json";
  // The 5 is the length of ".json", which mkstemps leaves alone while it fills in the six X before
  // it. Only the name is needed afterwards, so the descriptor is closed at once.
  const int fd = ::mkstemps(scratch, 5);
  if (fd < 0) {
    Complain("cannot make a scratch file for editing");
    status = kExitSetup;
    return;
  }
  ::close(fd);
  // `text` carries the person's last version from round to round, so a rejected edit comes back
  // for correction instead of being lost. Leaving by break leads to the unlink below.
  for (;;) {
    // The temporary stream closes at the end of this statement, so the editor finds the complete
    // text.
    std::ofstream(scratch, std::ios::binary | std::ios::trunc) << text;
    if (!Edit(scratch)) {
      Complain("the editor failed; settings unchanged");
      status = kExitSetup;
      break;
    }
    std::stringstream edited;
    edited << std::ifstream(scratch, std::ios::binary).rdbuf();
    text = edited.str();
    cAntispamSettings parsed;
    SettingsError why;
    // Only text that parses gets as far as SaveSettings, and what is saved is the parsed settings,
    // not the typed bytes.
    if (ParseSettings(text, parsed, why)) {
      status = session.home.SaveSettings(parsed, error) ? kExitOk : kExitSetup;
      if (status) Complain(error);
      break;
    }
    Complain("settings.json:" + std::to_string(why.line) + ": " + why.message);
    // Without a terminal to ask on, give up rather than loop.
    if (!::isatty(STDIN_FILENO)) {
      status = kExitSetup;
      break;
    }
    std::cerr << "Edit again? [Y/n] ";
    std::string answer;
    std::getline(std::cin, answer);
    // Only an answer starting with n or N stops; just pressing Enter edits again.
    if (!answer.empty() && (answer[0] == 'n' || answer[0] == 'N')) {
      status = kExitSetup;
      break;
    }
  }
  ::unlink(scratch);
}

}  // namespace

void AddAdminCommands(CLI::App& app, const Globals& globals, int& status) {
  CLI::App* bases = app.add_subcommand("bases", "The engine's rule bases");
  bases->require_subcommand(1);
  bases->add_subcommand("compile", "Compile the rule bases and put them in use")
      ->callback([&globals, &status] { RunCompile(globals, status); });

  app.add_subcommand("stats", "Print the totals of the checks")->callback([&globals, &status] {
    RunStats(globals, status);
  });

  CLI::App* settings = app.add_subcommand("settings", "Show or change the settings");
  settings->require_subcommand(1);
  settings->add_subcommand("show", "Print settings.json with every field")
      ->callback([&globals, &status] {
        Session session;
        if (!OpenOrComplain(globals, 0, session, status)) return;
        std::cout << FormatSettings(session.settings);
        status = kExitOk;
      });
  // The options write into this pair during parsing, after this function has returned. The
  // callback's copy of the shared pointer keeps it alive until then.
  auto kv = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* set = settings->add_subcommand("set", "Change one field (KEY VALUE)");
  set->add_option("key", kv->first, "A field name, or Users.<name>.<field>")->required();
  set->add_option("value", kv->second, "The new value (a number, a text or a JSON list)")
      ->required();
  set->callback([&globals, &status, kv] {
    Session session;
    if (!OpenOrComplain(globals, 0, session, status)) return;
    SettingsError why;
    std::string error;
    // SetSetting changes only the session's copy. A bad key or value is therefore a usage error
    // that leaves the file untouched, while a failed save is a setup error.
    if (!SetSetting(session.settings, kv->first, kv->second, why)) {
      Complain(why.message);
      status = kExitUsage;
    } else if (!session.home.SaveSettings(session.settings, error)) {
      Complain(error);
      status = kExitSetup;
    } else {
      status = kExitOk;
    }
  });
  settings->add_subcommand("edit", "Edit settings.json in $EDITOR, checked before it is saved")
      ->callback([&globals, &status] { RunSettingsEdit(globals, status); });
}

}  // namespace spamflt
