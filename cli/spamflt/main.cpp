// spamflt: checks, marks and trains real mail with the anti-spam plug-in, loaded into a host
// of its own with the embedded services.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "cli/spamflt/commands.h"

int main(int argc, char** argv) {
  using namespace spamflt;
  CLI::App app{"spamflt: check, mark and train mail with the anti-spam filter"};
  app.require_subcommand(1);
  Globals globals;
  app.add_option("--home", globals.home,
                 "Data folder (default: $SPAMFLT_HOME, $XDG_DATA_HOME/spamflt, "
                 "~/.local/share/spamflt)");
  app.add_option("--trace", globals.trace, "Append the filter's trace lines to this file");
  app.add_option("--plugin", globals.plugin, "The plug-in library to load");
  app.add_flag("-q,--quiet", globals.quiet, "No summary or progress on standard error");
  int status = kExitOk;
  AddCheckCommands(app, globals, status);
  AddTrainCommand(app, globals, status);
  AddLocalDbCommands(app, globals, status);
  AddAdminCommands(app, globals, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One line that names what is wrong, and where to read more. Without a command the
    // parser only says that one is missing: name the word it could not use instead.
    std::string what = e.what();
    if (app.get_subcommands().empty() && what == CLI::RequiredError::Subcommand(1).what()) {
      const std::vector<std::string> rest = app.remaining();
      const char* commands = "check, filter, mark, train, ban, unban, bases, stats or settings";
      if (rest.empty())
        what = std::string("a command is needed: ") + commands;
      else if (rest.front().starts_with('-'))
        what = "no option " + rest.front() + " before the command";
      else
        what = "no command '" + rest.front() + "' (try " + commands + ")";
    }
    std::cerr << "spamflt: " << what << "\nRun 'spamflt --help' for usage.\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "spamflt: " << e.what() << "\n";
    return kExitSetup;
  }
  return status;
}
