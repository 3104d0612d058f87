// The pattern matcher's database of the brand names and lure phrases, kept in the data folder
// between runs: compiling it costs far more than a run's start should, and the lists seldom
// change. The kept form is used only when it was made from the very same literals and flags
// by the same matcher version on a machine of the same kind; otherwise the literals are
// compiled again and the kept form replaced.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct hs_database;

namespace anti_phishing {

// Block-mode database of `literals` (pattern i has id i and `flags[i]`). With an empty
// `kept_file` the literals are always compiled and nothing is kept. Null with `error` set when
// they do not compile; a kept form that cannot be read or written only costs the compile.
hs_database* LiteralDatabase(const std::vector<std::string>& literals,
                             const std::vector<unsigned>& flags,
                             const std::filesystem::path& kept_file, std::string& error);

}  // namespace anti_phishing
