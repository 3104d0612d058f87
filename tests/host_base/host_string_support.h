// Test support for the host string functions: a host string that owns its buffer in the host
// heap, and a fixture that fails a test which leaves heap blocks or armed faults behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "host/base/heap.h"
#include "sdk/tessel/types.h"

class HeapBalancedTest : public ::testing::Test {
 protected:
  void SetUp() override { live_at_start_ = host::Heap::Instance().LiveBlocks(); }
  void TearDown() override {
    host::Heap::Instance().ClearFaults();
    EXPECT_EQ(host::Heap::Instance().LiveBlocks(), live_at_start_) << "host heap blocks leaked";
  }

 private:
  size_t live_at_start_ = 0;
};

// Laid out as the plug-in keeps it: capacity + 1 characters, zero-terminated. The empty text
// with no capacity has no buffer at all.
class OwnedHostString {
 public:
  explicit OwnedHostString(std::u16string_view text = {}, tDWORD capacity = 0) {
    const tDWORD cap = std::max<tDWORD>(capacity, static_cast<tDWORD>(text.size()));
    if (cap == 0) return;
    str_.data = static_cast<tWCHAR*>(host::Heap::Instance().Alloc((cap + 1) * sizeof(tWCHAR)));
    std::copy(text.begin(), text.end(), str_.data);
    str_.data[text.size()] = 0;
    str_.length = static_cast<tDWORD>(text.size());
    str_.capacity = cap;
  }
  ~OwnedHostString() { host::Heap::Instance().Free(str_.data); }
  OwnedHostString(const OwnedHostString&) = delete;
  OwnedHostString& operator=(const OwnedHostString&) = delete;

  tHostString* get() { return &str_; }
  const tHostString& operator*() const { return str_; }
  const tHostString* operator->() const { return &str_; }
  std::u16string Text() const {
    return str_.data ? std::u16string(str_.data, str_.length) : std::u16string();
  }

 private:
  tHostString str_{nullptr, 0, 0};
};

// What every string function must leave behind after it changed a string.
inline ::testing::AssertionResult WellFormed(const tHostString& s) {
  if (!s.data) {
    if (s.length == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "length " << s.length << " without a buffer";
  }
  if (s.length > s.capacity)
    return ::testing::AssertionFailure() << "length " << s.length << " > capacity " << s.capacity;
  if (!host::Heap::Instance().Owns(s.data))
    return ::testing::AssertionFailure() << "buffer is not host heap memory";
  if (s.data[s.length] != 0) return ::testing::AssertionFailure() << "no zero terminator";
  return ::testing::AssertionSuccess();
}
