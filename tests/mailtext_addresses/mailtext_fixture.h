// Test support for the address utilities and the Received-header parser: a host whose root is
// the plug-in's root for the test, a check that the host heap got every block back, and inputs
// copied into buffers of exactly their size so that the address sanitizer sees a read past
// the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/heap.h"
#include "host/runtime/host.h"
#include "plugin/frame/host_string.h"
#include "plugin/frame/root.h"
#include "plugin/records/container_vectors.h"

namespace mailtext_test {

class MailtextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    as::SetRoot(host_.Root());
    live_at_start_ = host::Heap::Instance().LiveBlocks();
  }
  void TearDown() override {
    host::Heap::Instance().ClearFaults();
    EXPECT_EQ(host::Heap::Instance().LiveBlocks(), live_at_start_) << "host heap blocks leaked";
    as::SetRoot(nullptr);
  }

  // The traces written so far, rendered.
  std::vector<std::string> TraceTexts() const {
    std::vector<std::string> texts;
    for (const host::TraceLine& line : host_.Traces()) texts.push_back(line.text);
    return texts;
  }

  host::Host host_;

 private:
  size_t live_at_start_ = 0;
};

// A zero-terminated copy of `text` in a block of exactly its size.
inline std::unique_ptr<char16_t[]> ExactWide(std::u16string_view text) {
  auto copy = std::make_unique_for_overwrite<char16_t[]>(text.size() + 1);
  std::copy(text.begin(), text.end(), copy.get());
  copy[text.size()] = 0;
  return copy;
}

// The texts of a host vector of host strings, in order.
inline std::vector<std::u16string> Entries(const as::records::StringVector& list) {
  std::vector<std::u16string> texts;
  for (tDWORD i = 0; i < list.Count(); ++i) texts.emplace_back(list.Text(i));
  return texts;
}

}  // namespace mailtext_test
