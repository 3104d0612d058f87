// cMemChunk, cBuff and cCharBuff: blocks of host heap memory owned by plug-in code.
#include <cstring>
#include <functional>
#include <string>

#include "frame_strings_fixture.h"
#include "plugin/frame/mem_chunk.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace {

using MemChunks = FrameStringsTest;
using namespace std::string_literals;

// Checks against the capacity, not the size, as tests also write bytes beyond the size. A failing
// ASSERT returns before the memcpy could overrun the block.
void Fill(as::cMemChunk& chunk, const std::string& bytes) {
  ASSERT_GE(chunk.capacity(), bytes.size());
  std::memcpy(chunk.data(), bytes.data(), bytes.size());
}
// Reads n bytes whatever size() says, so n must lie within the block.
std::string Head(const as::cMemChunk& chunk, size_t n) {
  return std::string(static_cast<const char*>(chunk.data()), n);
}

// The capacity only ever goes up here, while the size follows each request, and kCurrentSize asks
// for the size already set. The inner scope ends the chunk's life before the last count of blocks.
TEST_F(MemChunks, ReserveGrowsTheBlockAndAlwaysTakesTheSize) {
  const size_t blocks = Heap().LiveBlocks();
  {
    as::cMemChunk chunk;
    EXPECT_EQ(chunk.data(), nullptr);
    void* data = chunk.reserve(16, false);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(chunk.data(), data);
    EXPECT_EQ(chunk.capacity(), 16u);
    EXPECT_EQ(chunk.size(), 16u);
    Fill(chunk, "0123456789abcdef");

    EXPECT_EQ(chunk.reserve(4, false), data);  // smaller: only the size changes
    EXPECT_EQ(chunk.capacity(), 16u);
    EXPECT_EQ(chunk.size(), 4u);
    EXPECT_EQ(chunk.reserve(as::cMemChunk::kCurrentSize, false), data);
    EXPECT_EQ(chunk.size(), 4u);

    // The size was 4 at this point, yet all 16 bytes must come along: keeping covers the old
    // block, not just the part in use.
    ASSERT_NE(chunk.reserve(64, true), nullptr);  // keep: reallocated with the bytes
    EXPECT_EQ(chunk.capacity(), 64u);
    EXPECT_EQ(Head(chunk, 16), "0123456789abcdef");
    EXPECT_EQ(Heap().LiveBlocks(), blocks + 1);

    // Still one block more than at the start, so the old one was given back when the fresh one
    // came.
    ASSERT_NE(chunk.reserve(128, false), nullptr);  // no keep: a fresh block
    EXPECT_EQ(chunk.capacity(), 128u);
    EXPECT_EQ(Heap().LiveBlocks(), blocks + 1);
  }
  EXPECT_EQ(Heap().LiveBlocks(), blocks);  // the destructor gives the block back
}

// Unlike reserve, resize also gives memory back: size and capacity both end at the request. Each
// row starts with size 10 in a 16-byte block, so "to the current size" shrinks the block to 10
// bytes, and only a request of 16 can leave it alone.
TEST_F(MemChunks, ResizeSetsSizeAndCapacityToExactlyTheSize) {
  struct Case {
    const char* name;
    tDWORD size;
    bool keep;
    tDWORD expected;  // size and capacity afterwards
    bool same_block;
  };
  const Case cases[] = {
      {"to the capacity", 16, true, 16, true},
      {"to the current size", as::cMemChunk::kCurrentSize, true, 10, false},
      {"smaller, keeping", 6, true, 6, false},
      {"smaller, not keeping", 6, false, 6, false},
      {"larger, keeping", 40, true, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    as::cMemChunk chunk;
    ASSERT_NE(chunk.reserve(16, false), nullptr);
    Fill(chunk, "0123456789abcdef");
    ASSERT_NE(chunk.reserve(10, false), nullptr);  // size 10 in a 16-byte block
    const void* before = chunk.data();
    const size_t bytes_before = Heap().LiveBytes();

    void* data = chunk.resize(c.size, c.keep);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(chunk.data(), data);
    EXPECT_EQ(chunk.size(), c.expected);
    EXPECT_EQ(chunk.capacity(), c.expected);
    // Signed, because shrinking makes the difference negative: 6 - 16 = -10. Unsigned counts would
    // wrap around.
    EXPECT_EQ(static_cast<int64_t>(Heap().LiveBytes()) - static_cast<int64_t>(bytes_before),
              static_cast<int64_t>(c.expected) - 16);  // a block of exactly that many bytes
    if (c.same_block) {
      EXPECT_EQ(data, before);
    }
    if (c.keep) {
      // Growing to 40 keeps only the 16 bytes there were, and substr stops at the end of the text
      // by itself.
      EXPECT_EQ(Head(chunk, std::min<tDWORD>(c.expected, 16)),
                std::string("0123456789abcdef").substr(0, c.expected));
    }
  }

  const size_t blocks = Heap().LiveBlocks();
  as::cMemChunk chunk;
  ASSERT_NE(chunk.reserve(16, false), nullptr);
  // The null answer is no failure here, so a caller that passes a computed size must tell 0 apart
  // from a failed allocation.
  EXPECT_EQ(chunk.resize(0, true), nullptr);  // 0 frees
  EXPECT_EQ(chunk.data(), nullptr);
  EXPECT_EQ(chunk.size(), 0u);
  EXPECT_EQ(chunk.capacity(), 0u);
  EXPECT_EQ(Heap().LiveBlocks(), blocks);
}

// The opposite of the host strings' rule: when no new block can be had, the old one is gone as
// well, even when asked to keep the bytes. Callers must not go on using the old pointer or expect
// the old content after a null answer. Shrinking can fail in the same way, since it allocates too.
TEST_F(MemChunks, AFailedAllocationLeavesNoBlockAndNoCapacity) {
  struct Case {
    const char* name;
    std::function<void*(as::cMemChunk&)> run;
  };
  const Case cases[] = {
      {"reserve", [](as::cMemChunk& m) { return m.reserve(64, false); }},
      {"reserve keeping", [](as::cMemChunk& m) { return m.reserve(64, true); }},
      {"resize larger", [](as::cMemChunk& m) { return m.resize(64, true); }},
      {"resize smaller", [](as::cMemChunk& m) { return m.resize(8, false); }},
      {"resize smaller keeping", [](as::cMemChunk& m) { return m.resize(8, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t blocks = Heap().LiveBlocks();
    as::cMemChunk chunk;
    ASSERT_NE(chunk.reserve(16, false), nullptr);
    Heap().FailNthAllocation(1);
    EXPECT_EQ(c.run(chunk), nullptr);
    Heap().ClearFaults();
    EXPECT_EQ(chunk.data(), nullptr);
    EXPECT_EQ(chunk.capacity(), 0u);
    EXPECT_EQ(chunk.size(), 0u);             // no size without the bytes behind it
    EXPECT_EQ(Heap().LiveBlocks(), blocks);  // the old block was given back, not lost
  }

  // The chunk is constructed while there is no root and used when there is one again. That reserve
  // still fails shows that the root is taken at construction, not at each call.
  as::SetRoot(nullptr);
  as::cMemChunk rootless;
  as::SetRoot(host_.Root());
  EXPECT_EQ(rootless.reserve(16, false), nullptr);
  EXPECT_EQ(rootless.data(), nullptr);
  EXPECT_EQ(rootless.capacity(), 0u);
  EXPECT_EQ(rootless.size(), 0u);
}

// A buffer is in one of three states: inline, on the heap, or without any memory after a failed
// allocation. free() leads back to inline from each of them.
TEST_F(MemChunks, BuffServesFromTheInlineBufferUntilMoreIsNeeded) {
  const size_t blocks = Heap().LiveBlocks();
  {
    as::cBuff buff;
    EXPECT_TRUE(buff.IsInline());
    EXPECT_EQ(buff.size(), 0u);
    EXPECT_EQ(buff.capacity(), as::cBuff::kInlineSize);
    void* inline_data = buff.data();

    EXPECT_EQ(buff.reserve(200, false), inline_data);
    EXPECT_EQ(buff.size(), 200u);
    // Within the inline buffer resize changes only the size, as there is no block to shrink.
    EXPECT_EQ(buff.resize(100, false), inline_data);
    EXPECT_EQ(buff.size(), 100u);
    EXPECT_EQ(buff.reserve(as::cMemChunk::kCurrentSize, false), inline_data);
    EXPECT_EQ(Heap().LiveBlocks(), blocks);

    const std::string bytes(100, 'q');
    Fill(buff, bytes);
    // The inline bytes must be copied into the heap block by hand, so to speak: they are no heap
    // block that could be reallocated.
    void* heap_data = buff.reserve(300, true);  // keep: the bytes in use come along
    ASSERT_NE(heap_data, nullptr);
    EXPECT_FALSE(buff.IsInline());
    EXPECT_EQ(buff.capacity(), 300u);
    EXPECT_EQ(buff.size(), 300u);
    EXPECT_EQ(Head(buff, 100), bytes);
    EXPECT_EQ(Heap().LiveBlocks(), blocks + 1);

    ASSERT_NE(buff.resize(120, true), nullptr);  // a heap block resizes like any chunk
    EXPECT_EQ(buff.capacity(), 120u);
    EXPECT_EQ(Head(buff, 100), bytes);

    buff.free();
    EXPECT_EQ(buff.data(), inline_data);
    EXPECT_EQ(buff.size(), 0u);
    EXPECT_EQ(buff.capacity(), as::cBuff::kInlineSize);
    EXPECT_EQ(Heap().LiveBlocks(), blocks);

    buff.free();  // the inline buffer is never given to the heap
    // Size 0 answers null as for any chunk, although the inline buffer is in place again.
    EXPECT_EQ(buff.resize(0, false), nullptr);
    EXPECT_TRUE(buff.IsInline());

    // Leaves a heap block behind on purpose, so that the destructor has something to give back.
    ASSERT_NE(buff.reserve(1000, false), nullptr);
  }
  EXPECT_EQ(Heap().LiveBlocks(), blocks);  // destruction gives back only the heap block

  // The failure does not fall back to the inline buffer by itself: data is null and the capacity 0
  // until free() is called.
  as::cBuff failing;
  Heap().FailNthAllocation(1);
  EXPECT_EQ(failing.reserve(300, true), nullptr);
  EXPECT_EQ(failing.data(), nullptr);
  EXPECT_EQ(failing.capacity(), 0u);
  failing.free();
  EXPECT_TRUE(failing.IsInline());
  EXPECT_EQ(failing.capacity(), as::cBuff::kInlineSize);
}

// Sizes count bytes after conversion, terminator included. The narrow row has 5 characters but 7
// bytes, as the accented letter takes two and the zero one; "ab" as UTF-16 takes 3 * 2 = 6. The
// limit shows in the last rows: 255 + 1 = 256 bytes stay inline, 299 + 1 = 300 go to the heap.
TEST_F(MemChunks, CharBuffHoldsTheConvertedTextWithItsTerminator) {
  struct Case {
    const char* name;
    std::u16string text;
    tCODEPAGE cp;
    std::string expected;  // terminator included
    bool in_inline;
  };
  // The s suffix keeps the zeros inside the literals; a plain literal would end at the first one.
  const Case cases[] = {
      {"narrow", u"h\u00e9llo", ts::cpAnsi, "h\xc3\xa9llo\0"s, true},
      {"service page", u"abc", ts::cpOem, "abc\0"s, true},
      {"wide", u"ab", ts::cpUnicode, "a\0b\0\0\0"s, true},
      {"empty", u"", ts::cpAnsi, "\0"s, true},
      {"fills the inline buffer", std::u16string(255, u'x'), ts::cpAnsi,
       std::string(255, 'x') + '\0', true},
      {"one byte beyond it", std::u16string(299, u'y'), ts::cpAnsi, std::string(299, 'y') + '\0',
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const as::HostString text = MakeString(c.text);
    // Counted after the text was made, so the difference is the buffer's own block.
    const size_t bytes_before = Heap().LiveBytes();
    as::cCharBuff buff(text, c.cp);
    EXPECT_EQ(buff.result(), 0);
    EXPECT_EQ(buff.size(), c.expected.size());
    EXPECT_EQ(Head(buff, buff.size()), c.expected);
    EXPECT_EQ(buff.IsInline(), c.in_inline);
    if (!c.in_inline) {
      EXPECT_EQ(buff.capacity(), c.expected.size());  // a heap block of just the text
      EXPECT_EQ(Heap().LiveBytes() - bytes_before, c.expected.size());
    }
  }

  // Only a text too long for the inline buffer allocates at all. The constructor cannot return a
  // code, so result() carries it, and c_str() still answers an empty text although data() is null.
  const as::HostString long_text = MakeString(std::u16string(299, u'y'));
  Heap().FailNthAllocation(1);
  as::cCharBuff failed(long_text, ts::cpAnsi);
  EXPECT_EQ(failed.result(), ts::errNoMemory);
  EXPECT_EQ(failed.data(), nullptr);
  EXPECT_STREQ(failed.c_str(), "");
}

}  // namespace
