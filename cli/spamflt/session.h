// What every command but "settings" needs: the data folder, its settings and the started world.
#pragma once

#include <memory>
#include <string>

#include "cli/spamflt/home.h"
#include "cli/spamflt/world.h"

namespace spamflt {

// Exit statuses (also in the README).
enum ExitCode : int {
  kExitOk = 0,
  kExitSpam = 1,          // filter --exit-code: the message is spam
  kExitProbableSpam = 2,  // filter --exit-code: the message is probable spam
  kExitUnchecked = 3,     // some message could not be read or checked
  kExitSetup = 4,         // data folder, settings, plug-in or services unusable
  kExitUsage = 64,        // the command line is wrong
};

// Options every command takes.
struct Globals {
  std::string home;
  std::string trace;
  std::string plugin;
  bool quiet = false;
};

// The host of a session, made first and gone last: the settings record and its texts live in
// host memory, and the plug-in's frame in this program allocates through the host's root.
struct SessionHost {
  SessionHost();
  ~SessionHost();
  std::unique_ptr<host::Host> host;
};

// The embedded services of a session, registered with its host for its data folder. They
// outlive the world's tasks, which give back what they obtained of them when they close.
class EmbeddedServices {
 public:
  virtual ~EmbeddedServices() = default;
};

// Members go in reverse order of their making: the world, the services, the settings, then
// the host.
struct Session {
  SessionHost holder;
  host::Host& host = *holder.host;
  Home home;
  cAntispamSettings settings;
  std::unique_ptr<EmbeddedServices> services;
  std::unique_ptr<World> world;
};

// Opens the data folder and reads its settings; with `workers` > 0 also starts the world.
// False with a one-line `error`.
bool OpenSession(const Globals& globals, unsigned workers, Session& session, std::string& error);

// OpenSession for a command: on failure says why and sets `status` to kExitSetup.
bool OpenOrComplain(const Globals& globals, unsigned workers, Session& session, int& status);

// Adds the totals of the session's world to those of the data folder; a failure is said, not
// fatal: the run's work is done.
void KeepTotals(Session& session);

// Makes and registers the embedded services for the data folder; `services` keeps them.
bool InstallServices(host::Host& host, const std::filesystem::path& home,
                     std::unique_ptr<EmbeddedServices>& services, std::string& error);

// Prints "spamflt: <message>" on standard error.
void Complain(const std::string& message);

}  // namespace spamflt
