// Host byte buffers and host vectors.
#include <functional>
#include <string>

#include "frame_strings_fixture.h"
#include "sdk/tessel/result_codes.h"

namespace {

using HostBuffers = FrameStringsTest;
using namespace std::string_literals;

// Growth is exact, with no rounding up, and a request below the current capacity neither shrinks
// nor moves the block.
TEST_F(HostBuffers, ReserveGrowsToExactlyWhatIsAskedAndKeepsTheBytes) {
  struct Case {
    std::string bytes;
    tDWORD capacity;
    tDWORD n;
    tDWORD expected_capacity;
  };
  // The s suffix keeps the zero byte inside "a\0c"; a plain literal would end the string there.
  const Case cases[] = {
      {"", 0, 10, 10}, {"abc", 3, 8, 8}, {"a\0c"s, 5, 6, 6}, {"abc", 8, 4, 8},  // enough already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", reserve " << c.n);
    as::HostBlock block = MakeBlock(c.bytes, c.capacity);
    const void* before = block.data();
    // Taken after the block is made, so the difference covers the reserve alone. Growing from 3 to
    // 8 must add 5 live bytes; 8 would mean that the old buffer was still allocated.
    const size_t bytes_before = Heap().LiveBytes();

    EXPECT_EQ(as::BufferReserve(block, c.n), 0);
    EXPECT_EQ(block.capacity(), c.expected_capacity);
    EXPECT_EQ(Bytes(block), c.bytes);
    if (c.expected_capacity == c.capacity) {
      EXPECT_EQ(block.data(), before);
    }
    EXPECT_EQ(Heap().LiveBytes() - bytes_before, c.expected_capacity - c.capacity);
  }
}

TEST_F(HostBuffers, ResizeZeroesWhatItAddsAndTakesTheNewSize) {
  struct Case {
    std::string bytes;
    tDWORD capacity;
    tDWORD n;
    std::string expected;
    tDWORD expected_capacity;
  };
  // Growing inside spare capacity must zero the bytes too: from 4 to 6 in a block of 8, the two
  // added bytes would otherwise still read 0xEE. Shrinking from 4 to 2 changes the size and keeps
  // the capacity.
  const Case cases[] = {
      {"ab", 2, 5, "ab\0\0\0"s, 5},
      {"abcd", 8, 6, "abcd\0\0"s, 8},  // the spare bytes held 0xEE
      {"abcd", 4, 2, "ab", 4},
      {"", 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.bytes.size() << " to " << c.n);
    as::HostBlock block = MakeBlock(c.bytes, c.capacity);
    EXPECT_EQ(as::BufferResize(block, c.n), 0);
    EXPECT_EQ(Bytes(block), c.expected);
    EXPECT_EQ(block.capacity(), c.expected_capacity);
  }
}

TEST_F(HostBuffers, CopyTakesOverTheBytesAndTheSize) {
  const as::HostBlock source = MakeBlock("hel\0lo"s);
  as::HostBlock target = MakeBlock("xy");
  EXPECT_EQ(as::BufferCopy(target, source), 0);
  EXPECT_EQ(Bytes(target), "hel\0lo"s);
  EXPECT_EQ(target.capacity(), 6u);

  // Copying an empty block only sets the size to 0; the 6-byte buffer stays for reuse.
  EXPECT_EQ(as::BufferCopy(target, as::HostBlock()), 0);
  EXPECT_EQ(target.size(), 0u);
  EXPECT_EQ(target.capacity(), 6u);
}

// The request counts 4-byte words while the capacity counts bytes, so 5 words need 20 bytes. With
// 10 bytes, a request for 2 words fits without a move, and one for 3 grows to exactly 12.
TEST_F(HostBuffers, VectorReserveCountsInWords) {
  const uint32_t words[] = {0x11111111, 0x22222222};
  struct Case {
    tDWORD capacity_bytes;
    tDWORD n;
    tDWORD expected_capacity_bytes;
  };
  const Case cases[] = {
      {8, 5, 20},
      {8, 2, 8},
      {10, 2, 10},  // a capacity that is no multiple of 4 still holds two words
      {10, 3, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity_bytes << ", reserve " << c.n);
    as::HostBlock vector = MakeBlock(
        std::string(reinterpret_cast<const char*>(words), sizeof words), c.capacity_bytes);
    const void* before = vector.data();
    EXPECT_EQ(as::VectorReserve(vector, c.n), 0);
    EXPECT_EQ(vector.capacity(), c.expected_capacity_bytes);
    EXPECT_EQ(as::VectorCount(vector), 2u);
    EXPECT_EQ(std::memcmp(vector.data(), words, sizeof words), 0);
    if (c.expected_capacity_bytes == c.capacity_bytes) {
      EXPECT_EQ(vector.data(), before);
    }
  }

  as::HostBlock empty;
  EXPECT_EQ(as::VectorReserve(empty, 3), 0);
  EXPECT_EQ(empty.capacity(), 12u);
  EXPECT_EQ(empty.size(), 0u);
}

TEST_F(HostBuffers, AFailedAllocationLeavesTheBlockAsItWas) {
  const as::HostBlock source = MakeBlock("a longer source");
  struct Case {
    const char* operation;
    std::function<tERROR(tHostBlock&)> run;
  };
  // Each operation needs more than the 4 bytes the block has, namely 40, 40, 15 and 40, so none
  // can succeed without allocating.
  const Case cases[] = {
      {"reserve", [](tHostBlock& b) { return as::BufferReserve(b, 40); }},
      {"resize", [](tHostBlock& b) { return as::BufferResize(b, 40); }},
      {"copy", [&](tHostBlock& b) { return as::BufferCopy(b, source); }},
      {"vector reserve", [](tHostBlock& b) { return as::VectorReserve(b, 10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    as::HostBlock block = MakeBlock("abcd");
    const tHostBlock before = block.raw();
    // Armed only after the block exists, so that the failure hits the operation under test and not
    // the setup.
    Heap().FailNthAllocation(1);
    EXPECT_EQ(c.run(block), ts::errNoMemory);
    Heap().ClearFaults();
    EXPECT_EQ(block.data(), before.data);
    EXPECT_EQ(block.capacity(), before.capacity);
    EXPECT_EQ(Bytes(block), "abcd");

    as::SetRoot(nullptr);
    EXPECT_EQ(c.run(block), ts::errNotInitialized);
    // The root has to be back before the next row, whose setup allocates a new block.
    as::SetRoot(host_.Root());
    EXPECT_EQ(block.data(), before.data);
    EXPECT_EQ(Bytes(block), "abcd");
  }
}

}  // namespace
