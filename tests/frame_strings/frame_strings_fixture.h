// Test support for the plug-in's host strings and buffers: a host whose root is the plug-in's
// root for the test, a check that every host heap block the test made was given back, and
// containers with a chosen text and capacity.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "host/base/heap.h"
#include "host/runtime/host.h"
#include "plugin/frame/host_buffer.h"
#include "plugin/frame/host_string.h"
#include "plugin/frame/root.h"

class FrameStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    as::SetRoot(host_.Root());
    live_at_start_ = Heap().LiveBlocks();
  }
  void TearDown() override {
    Heap().ClearFaults();
    as::SetRoot(host_.Root());
    EXPECT_EQ(Heap().LiveBlocks(), live_at_start_) << "host heap blocks leaked";
    as::SetRoot(nullptr);
  }

  static host::Heap& Heap() { return host::Heap::Instance(); }

  // `text` in a buffer of exactly max(capacity, text length) characters; no buffer at all
  // when both are 0.
  static as::HostString MakeString(std::u16string_view text, tDWORD capacity = 0) {
    as::HostString str;
    const auto cap = std::max(capacity, static_cast<tDWORD>(text.size()));
    if (cap == 0) return str;
    EXPECT_EQ(as::StrReserve(str, cap), 0);  // a fresh string reserves exactly
    EXPECT_EQ(str.capacity(), cap);
    std::copy(text.begin(), text.end(), str.raw().data);
    str.raw().data[text.size()] = 0;
    str.raw().length = static_cast<tDWORD>(text.size());
    return str;
  }

  // `bytes` in a block of exactly max(capacity, byte count) bytes; the bytes beyond the size
  // are filled with 0xEE so that nothing can pass for zeroed memory by chance.
  static as::HostBlock MakeBlock(std::string_view bytes, tDWORD capacity = 0) {
    as::HostBlock block;
    const auto cap = std::max(capacity, static_cast<tDWORD>(bytes.size()));
    if (cap == 0) return block;
    EXPECT_EQ(as::BufferReserve(block, cap), 0);
    EXPECT_EQ(block.capacity(), cap);
    std::memset(block.data(), 0xEE, cap);
    std::memcpy(block.data(), bytes.data(), bytes.size());
    block.raw().size = static_cast<tDWORD>(bytes.size());
    return block;
  }

  static std::u16string Text(const tHostString& str) { return std::u16string(as::StrView(str)); }
  static std::string Bytes(const tHostBlock& block) {
    return block.size ? std::string(static_cast<const char*>(block.data), block.size) : "";
  }

  // A string is well formed when a non-empty text is followed by its zero character.
  static void ExpectTerminated(const tHostString& str) {
    EXPECT_LE(str.length, str.capacity);
    if (str.length != 0) {
      ASSERT_NE(str.data, nullptr);
      EXPECT_EQ(str.data[str.length], 0);
    }
  }

  host::Host host_;

 private:
  size_t live_at_start_ = 0;
};
