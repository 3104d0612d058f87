// The host world spamflt runs the plug-in in: the host with its message components, the
// plug-in library loaded through the host's loader, the embedded services, and one task per
// worker, each under its own owner object so that a message reaches exactly one task.
//
// Every request goes through the task as a host message, as a mail-client plug-in sends it:
// no check logic lives here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"

namespace host {
class Host;
}

namespace spamflt {

// One verdict entry of a check, as the report carried it.
struct CheckEntry {
  int32_t kind = 0;
  std::string detail;  // UTF-8
  int32_t value = 0;
};

// What became of one message.
struct Outcome {
  bool done = false;     // the task answered with a report
  std::string error;     // why not, when not done
  int32_t verdict = -1;  // 2 spam, 1 probable spam, 0 not spam
  double rating = 0.0;
  int32_t reason = 0;
  std::vector<CheckEntry> checks;
  std::vector<std::string> findings;  // the engine's status texts, one line each
  std::optional<std::string> marked;  // the message as the filter wrote it back, if it did
};

struct Totals {
  uint64_t processed = 0;
  uint64_t spam = 0;
  uint64_t urls_looked_up = 0;
  uint64_t urls_found = 0;
  uint64_t phishing_looked_up = 0;
  uint64_t phishing_found = 0;
};

class World {
 public:
  struct Options {
    std::filesystem::path home;
    std::string plugin;      // the plug-in library; empty: the one built beside spamflt
    std::string trace_file;  // empty: no trace file
    unsigned workers = 1;
  };
  // What makes and registers the host-side services for a data folder; kept apart so tests and
  // the CLI can choose.
  using ServiceInstaller =
      std::function<bool(host::Host& host, const std::filesystem::path& home, std::string& error)>;

  // Loads the plug-in into `host` (which must outlive the world), installs the services and
  // starts one running task per worker with `settings`. Null with `error` set when any step
  // fails.
  static std::unique_ptr<World> Start(host::Host& host, const Options& options,
                                      const cAntispamSettings& settings,
                                      const ServiceInstaller& services, std::string& error);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  unsigned workers() const;

  // Checks one message, as mail the user receives, on the task of `worker` (0 .. workers() - 1);
  // one call per worker at a time, any number of workers at once. A message that already
  // carries a spam or probable-spam verdict of ours keeps it: the task takes it from the
  // header and reports nothing, so the outcome is read from the verdict flags.
  Outcome Check(unsigned worker, const std::string& bytes);

  // Training actions of the task's training requests.
  enum class Train { Begin, End, Spam, Ham };
  // Trains the task of worker 0 on `bytes` (ignored for Begin/End).
  Outcome Learn(Train action, const std::string& bytes);

  // Bans the message into the engine's local database; the id, and the message with the id
  // header written, on success.
  Outcome Ban(const std::string& bytes, uint64_t& id);
  // Unbans by id, or (id nullopt) by the id header of `bytes`.
  Outcome Unban(std::optional<uint64_t> id, const std::string& bytes);

  // The settings the task of worker 0 works with now: training changes the user's address
  // lists in them.
  bool Settings(cAntispamSettings& settings, std::string& error);

  // The task's totals, summed over the workers.
  bool Statistics(Totals& totals, std::string& error);

  // The updater's notice that the component "DEV5" was installed: the task recompiles the
  // engine's bases. The task's answer.
  int32_t CompileBases();

 private:
  explicit World(host::Host& host);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace spamflt
