// A host of its own for each test, whose root is the plug-in's root while the test runs, and a
// check that the test gave back every host heap block it took.
#pragma once

#include <gtest/gtest.h>

#include "host/base/heap.h"
#include "host/runtime/host.h"
#include "plugin/frame/root.h"

class HostFixture : public ::testing::Test {
 public:
  static host::Heap& Heap() { return host::Heap::Instance(); }

 protected:
  void SetUp() override {
    as::SetRoot(host_.Root());
    live_at_start_ = Heap().LiveBlocks();
  }
  void TearDown() override {
    Heap().ClearFaults();
    EXPECT_EQ(Heap().LiveBlocks(), live_at_start_) << "host heap blocks leaked";
    as::SetRoot(nullptr);
  }

  host::Host host_;
  size_t live_at_start_ = 0;
};
