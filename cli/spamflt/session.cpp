/*
 * Turns the options of a command line into a running session and saves its totals at the end. The
 * data folder is found and opened first, then its settings are read, and the world is started last
 * because it needs both. A step that fails ends the sequence, with `error` passed on to say why.
 */
#include "cli/spamflt/session.h"

#include <iostream>

#include "host/runtime/host.h"
#include "plugin/frame/root.h"

namespace spamflt {

SessionHost::SessionHost() : host(std::make_unique<host::Host>()) {
  as::SetRoot(host->Root());
}

SessionHost::~SessionHost() {
  // The body runs before the `host` member is destroyed, so the root is withdrawn while the host
  // still exists.
  as::SetRoot(nullptr);
}

void Complain(const std::string& message) {
  std::cerr << "spamflt: " << message << "\n";
}

bool OpenSession(const Globals& globals, unsigned workers, Session& session, std::string& error) {
  const std::optional<std::filesystem::path> dir = Home::Locate(globals.home, error);
  if (!dir || !session.home.Open(*dir, error)) return false;
  if (!session.home.LoadSettings(session.settings, error)) return false;
  if (workers == 0) return true;
  World::Options options;
  options.home = session.home.dir();
  options.plugin = globals.plugin;
  options.trace_file = globals.trace;
  options.workers = workers;
  const auto install = [&session](host::Host& host, const std::filesystem::path& home,
                                  std::string& install_error) {
    return InstallServices(host, home, session.services, install_error);
  };
  session.world = World::Start(session.host, options, session.settings, install, error);
  return session.world != nullptr;
}

bool OpenOrComplain(const Globals& globals, unsigned workers, Session& session, int& status) {
  std::string error;
  if (OpenSession(globals, workers, session, error)) return true;
  Complain(error);
  status = kExitSetup;
  return false;
}

void KeepTotals(Session& session) {
  Totals totals;
  std::string error;
  // Each step runs only if the one before it succeeded, so totals that were not filled in are
  // never added.
  if (!session.world || !session.world->Statistics(totals, error) ||
      !session.home.AddTotals(totals, error))
    Complain("the totals of this run are not kept: " + error);
}

}  // namespace spamflt
