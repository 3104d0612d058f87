// Test support for the content dumper and the cached reader: a host whose root is the
// plug-in's root for the test, a check that the host heap got every block back, and a folder
// of the test's own under the test temporary folder that is removed again at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/heap.h"
#include "host/runtime/host.h"
#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/root.h"

namespace dumper_test {

namespace fs = std::filesystem;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    as::SetRoot(host_.Root());
    live_at_start_ = host::Heap::Instance().LiveBlocks();
    std::random_device random;
    dir_ = fs::path(::testing::TempDir()) /
           ("mailtext_dumper_" + std::to_string(random()) + "_" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    EXPECT_FALSE(ec) << ec.message();
    host::Heap::Instance().ClearFaults();
    EXPECT_EQ(host::Heap::Instance().LiveBlocks(), live_at_start_) << "host heap blocks leaked";
    as::SetRoot(nullptr);
  }

  static as::HostString Str(std::u16string_view text) {
    as::HostString str;
    const std::u16string copy(text);
    EXPECT_GE(as::StrAssign(str, copy.c_str()), 0);
    return str;
  }

  // A folder text as the settings hold it: the path with its own trailing separator.
  static std::u16string FolderText(const fs::path& folder) {
    return folder.u16string() + static_cast<char16_t>(fs::path::preferred_separator);
  }

  static std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
    return files;
  }

  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  host::Host host_;
  fs::path dir_;

 private:
  size_t live_at_start_ = 0;
};

}  // namespace dumper_test
