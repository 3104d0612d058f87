// Fixtures and the shared corpus for the engine's MIME tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace engine::mime::testing {

// Names each case of a table by its `name` field.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
    return row.param.name;
  }
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A message written for these tests, as it is on disk.
inline std::string Fixture(const std::string& name) {
  return ReadFile(std::filesystem::path(AS_SOURCE_DIR) / "tests/fixtures/engine_mime" / name);
}

// The shared mail corpus beside the repository (AS_CORPUS_DIR names another).
inline std::filesystem::path CorpusDir() {
  const char* dir = std::getenv("AS_CORPUS_DIR");
  return dir ? std::filesystem::path(dir)
             : std::filesystem::path(AS_SOURCE_DIR) / ".." / "shared" / "corpus";
}

}  // namespace engine::mime::testing
