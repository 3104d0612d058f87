// Replacing a file so that a reader, or the next start after a crash, sees either the old
// content or the new one, never a mix or a truncated file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace as::engine::rules {

// Writes a new file beside `path`, flushes it to the disk, renames it over `path` and flushes
// the folder. On failure the old file is untouched, the new one removed, and `error` says why.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string& error);

// The whole file, or nothing (with `error`) when it cannot be read or is larger than
// `max_bytes`.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t max_bytes,
                                         std::string& error);

}  // namespace as::engine::rules
