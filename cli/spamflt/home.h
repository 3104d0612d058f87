// The data folder: settings.json, the engine's databases and compiled bases, the trace file.
// Chosen by --home, else $SPAMFLT_HOME, else $XDG_DATA_HOME/spamflt, else
// ~/.local/share/spamflt; made on first use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/spamflt/world.h"
#include "plugin/records/antispam_settings.h"

namespace spamflt {

class Home {
 public:
  // The folder the options and the environment name; nullopt with `error` set when none can
  // be named (no HOME either).
  static std::optional<std::filesystem::path> Locate(const std::string& option, std::string& error);

  // Makes the folder when missing and checks that it can be written. False with `error` set.
  bool Open(const std::filesystem::path& dir, std::string& error);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path SettingsFile() const { return dir_ / "settings.json"; }
  bool created() const { return created_; }

  // The settings of the folder: the defaults where settings.json is missing, else the file
  // read over them. A broken file is refused with its line; `settings` stays as it was.
  bool LoadSettings(cAntispamSettings& settings, std::string& error) const;
  // Writes settings.json anew atomically (new file, fsync, rename).
  bool SaveSettings(const cAntispamSettings& settings, std::string& error) const;

  // Writes `after` over settings.json when a run changed its settings from `before` (what
  // the run read at its start). The file is read again under a lock of the folder's own: when
  // it no longer holds `before` (changed by another run meanwhile), nothing is written and
  // `error` says so, rather than one change silently undoing the other. False with `error`
  // set; true when nothing needed writing.
  bool UpdateSettings(const cAntispamSettings& before, const cAntispamSettings& after,
                      std::string& error) const;

  // The task's totals over every run so far (totals.json; zero when missing or unreadable),
  // and adding a run's totals to them.
  Totals LoadTotals() const;
  bool AddTotals(const Totals& run, std::string& error) const;

 private:
  std::filesystem::path dir_;
  bool created_ = false;
};

// Replaces `path` with `bytes` so that a reader sees the old file or the new one, never a
// part: the bytes go to a new file beside it, are synced, and the new file is renamed over
// the old one (and the folder synced). False with `error` set; the old file is then intact.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                         std::string& error);

}  // namespace spamflt
