/*
 * Picks the folder the rule files are read from.
 */
#include "services/engine/service/bases_folder.h"

#include <cstdlib>

namespace engine::service {
namespace {

// The error_code form answers false for a missing or unreadable path instead of throwing.
bool HoldsRules(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder / "rules", ec);
}

}  // namespace

std::filesystem::path LocateBases() {
  // A named folder is taken unchecked, without HoldsRules; an empty value counts as unset.
  if (const char* named = std::getenv(kBasesVariable); named && *named) return named;
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path dir = program.parent_path();
    for (const std::filesystem::path& candidate : {dir / "bases", dir / "../share/spamflt/bases"})
      if (HoldsRules(candidate)) return candidate.lexically_normal();
  }
  return AS_ENGINE_SOURCE_BASES;
}

}  // namespace engine::service
