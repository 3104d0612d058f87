// The learned counts kept beside the model database in the layout the in-memory table has, so
// that a process starts by reading one file in one go instead of every row through SQL.
//
// The file is a copy, never the truth: it names the state of the database it was taken from
// (ModelState), and a reader uses it only when the database is still in exactly that state.
// Any learning step anywhere draws a new state, so a file left behind by a process that did
// not learn last is stale, never silently wrong. It is written whole beside the old one and
// renamed over it, and carries a checksum over every byte, so a torn or damaged file is
// refused rather than read.
#pragma once

#include <filesystem>
#include <string>

#include "services/engine/learning/model_store.h"
#include "services/engine/learning/token_table.h"

namespace engine::learning {

// The file beside `model_file`: "model.db" keeps its copy in "model.snapshot".
std::filesystem::path SnapshotFile(const std::filesystem::path& model_file);

// Writes `table`, taken at `state`, over `file`. False, with `error`, when it cannot; the old
// file is then as it was.
bool WriteSnapshot(const std::filesystem::path& file, const ModelState& state,
                   const TokenTable& table, std::string& error);

enum class SnapshotRead {
  kLoaded,   // `table` holds the counts of `state`
  kMissing,  // no file
  kStale,    // a file of another state, or of another table layout or machine
  kCorrupt,  // a file that is not whole or not ours: damaged, cut short, altered
};

// Reads `file` into `table` when it was taken at `state`; `table` is left alone otherwise and
// `why` says what is wrong with the file.
SnapshotRead ReadSnapshot(const std::filesystem::path& file, const ModelState& state,
                          TokenTable& table, std::string& why);

}  // namespace engine::learning
