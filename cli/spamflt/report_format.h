// How spamflt prints what became of a message: an aligned line for people (coloured on a
// terminal) or one JSON object per line for programs.
#pragma once

#include <optional>
#include <string>

#include "cli/spamflt/world.h"

namespace spamflt {

// "spam", "probable-spam", "not-spam", or "error" for a message that was not checked.
const char* VerdictName(const Outcome& outcome);

// What a Reason code means, in a few words ("" for codes without a meaning of their own).
std::string ReasonText(int32_t reason);
// The name of a verdict entry's CheckKind.
std::string CheckKindName(int32_t kind);

std::string JsonLine(const std::string& path, std::optional<size_t> index, const Outcome& outcome);

struct TextStyle {
  bool colour = false;
  // Paths are padded to this width. A longer one widens it for the lines after it, so that a
  // run over names of one length (a Maildir's) lines up, whatever that length.
  size_t path_width = 40;
};
std::string TextLine(const std::string& path, std::optional<size_t> index, const Outcome& outcome,
                     TextStyle& style);

}  // namespace spamflt
