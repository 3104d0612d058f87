// Where the engine's rule files are found: the folder named by $AS_ENGINE_BASES; else a
// "bases" folder beside the program, or in share/spamflt of its installation prefix; else the
// one of the source tree the program was built from.
#pragma once

#include <filesystem>

namespace engine::service {

inline constexpr char kBasesVariable[] = "AS_ENGINE_BASES";

// The first of those places that holds a "rules" folder; the source tree's when none does,
// so that an error names a folder.
std::filesystem::path LocateBases();

}  // namespace engine::service
