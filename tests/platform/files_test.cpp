/*
 * Checks CreateDirectoryW against a table of paths, each built beneath a fresh temporary folder
 * that the fixture makes before the test and deletes after it. A row first puts a folder, a file
 * or nothing at its first path component, then makes one call and compares the result, the last
 * error and what std::filesystem finds on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "win32.h"
#include "win32_test_support.h"

using win32_test::Wide;

namespace {

namespace fs = std::filesystem;

class DirectoryCreation : public testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps runs that share a thread id apart; create_directory answers false
    // for a folder that already exists, so a clash fails the setup.
    base_ = fs::temp_directory_path() / ("win32-subset-" + std::to_string(GetCurrentThreadId()) +
                                         "-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(fs::create_directory(base_));
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
};

enum class Existing { kNothing, kFolder, kFile };

TEST_F(DirectoryCreation, CreatesOneLevelOrReportsWhyNot) {
  const struct {
    const char* name;
    std::vector<std::u16string> components;  // below the base folder
    Existing first;                          // what is there already at the first component
    bool trailing_separator;
    DWORD error;  // 0 when the folder is to be created
  } cases[] = {
      {"new folder", {u"plain"}, Existing::kNothing, false, 0},
      {"non-ASCII name", {u"Ωμέγα-Кириллица-Ünï"}, Existing::kNothing, false, 0},
      {"with its trailing separator", {u"trailing"}, Existing::kNothing, true, 0},
      {"folder exists", {u"folder"}, Existing::kFolder, false, ERROR_ALREADY_EXISTS},
      {"file in the way", {u"file"}, Existing::kFile, false, ERROR_ALREADY_EXISTS},
      {"parent missing", {u"missing", u"child"}, Existing::kNothing, false, ERROR_PATH_NOT_FOUND},
      {"parent is a file", {u"file", u"child"}, Existing::kFile, false, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path first = base_ / c.components.front();
    fs::path target = base_;
    // For {missing, child} this gives base/missing/child while first stays base/missing, so the
    // parent can be absent or a file at the call.
    for (const std::u16string& component : c.components) target /= component;
    if (c.first == Existing::kFolder) fs::create_directory(first);
    if (c.first == Existing::kFile) std::ofstream(first) << "x";

    std::u16string path = target.u16string();
    // Added to the string alone, so target keeps no separator for the checks.
    if (c.trailing_separator) path += static_cast<char16_t>(fs::path::preferred_separator);
    SetLastError(0);
    BOOL created = CreateDirectoryW(Wide(path.c_str()), nullptr);
    if (c.error == 0) {
      EXPECT_TRUE(created);
      EXPECT_TRUE(fs::is_directory(target));
    } else {
      EXPECT_FALSE(created);
      EXPECT_EQ(GetLastError(), c.error);
      // Nothing was created or replaced on the way.
      EXPECT_EQ(fs::exists(first), c.first != Existing::kNothing);
      EXPECT_EQ(fs::is_regular_file(first), c.first == Existing::kFile);
    }
    // remove_all takes a file, a folder or a missing path alike; "file" serves two rows and starts
    // absent in both.
    fs::remove_all(first);
  }
}

}  // namespace
