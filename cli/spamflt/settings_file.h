// settings.json: the task's settings (every field of cAntispamSettings by name) and the users'
// lists, as a person edits them. Reading starts from the defaults, so a file names only what it
// changes; a field the settings do not have, or a value of the wrong kind, is refused with its
// name and line, and the settings in force stay as they were.
#pragma once

#include <string>

#include "plugin/records/antispam_settings.h"

namespace spamflt {

struct SettingsError {
  int line = 0;  // 1-based; 0 when the fault has no line (the file cannot be read)
  std::string message;
};

// Parses `text` into `settings` (which must hold the defaults). On failure `settings` may be
// half-filled: callers parse into a scratch record and keep theirs.
bool ParseSettings(const std::string& text, cAntispamSettings& settings, SettingsError& error);

// Every field, in the record's order, with the per-user entries under "Users".
std::string FormatSettings(const cAntispamSettings& settings);

// Changes one field: a top-level name ("SpamLevelHigh") or a field of a user's entry
// ("Users.<name>.CheckNonLatin", "<name>" being ".DEFAULT" for the default entry, made when
// missing). Lists take a JSON array; numbers and texts take their plain form.
bool SetSetting(cAntispamSettings& settings, const std::string& key, const std::string& value,
                SettingsError& error);

}  // namespace spamflt
