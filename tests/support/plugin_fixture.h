// A fresh host for each test, with the plug-in's process-wide state put back to what a newly
// loaded library has: no root object and no custom property ids.
#pragma once

#include <gtest/gtest.h>

#include "host/base/heap.h"
#include "host/runtime/host.h"

namespace frame_test {

void ResetPluginGlobals();

class FrameTest : public ::testing::Test {
 protected:
  FrameTest() { ResetPluginGlobals(); }
  ~FrameTest() override {
    host::Heap::Instance().ClearFaults();
    ResetPluginGlobals();
  }
  void TearDown() override { EXPECT_EQ(host::Heap::Instance().LiveBlocks(), live_at_start_); }

  std::vector<host::TraceLine> Traces() const { return host.Traces(); }

  size_t live_at_start_ = host::Heap::Instance().LiveBlocks();
  host::Host host;
  hOBJECT root = host.Root();
  const tHostServices* sys = root->sys;
};

}  // namespace frame_test
