// The subcommands of spamflt; each Add* registers its commands on the app and runs them from
// their callback, leaving the exit status in `status`.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/spamflt/session.h"

namespace spamflt {

void AddCheckCommands(CLI::App& app, const Globals& globals, int& status);    // check, filter, mark
void AddTrainCommand(CLI::App& app, const Globals& globals, int& status);     // train
void AddLocalDbCommands(CLI::App& app, const Globals& globals, int& status);  // ban, unban
void AddAdminCommands(CLI::App& app, const Globals& globals,
                      int& status);  // bases, stats, settings

// The default number of workers: the cores of the machine.
unsigned DefaultWorkers();

}  // namespace spamflt
