/*
 * Checks the MD5 routine against known digests, then uses it to verify the plugin's embedded
 * metadata block. The block is compared twice: with fixed words at fixed offsets, and with the
 * classes and constant properties the host holds after a real load. A change to a registration
 * therefore has to be repeated in the metadata, and its digest recomputed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/frame/entry.h"
#include "plugin/frame/md5.h"
#include "plugin/frame/metadata.h"
#include "tests/support/plugin_fixture.h"

namespace {

// Writes the high half of each byte first, so 0xd4 becomes "d4".
std::string Hex(const as::Md5Digest& d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// The last two texts, of 62 and 80 characters, need a second 64-byte block once padding and length
// are added; the shorter ones fit in one.
TEST(Md5, MatchesTheReferenceVectors) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Hex(as::Md5(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text))),
              c.digest);
  }
}

// Reads four bytes as a little-endian number whatever the alignment: 14 00 00 00 gives 20. The
// offset is not checked, so offset + 3 must lie inside the block.
uint32_t WordAt(size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | as::kMetadata[offset + i];
  return v;
}

TEST(Metadata, LayoutAndDigest) {
  // memcmp covers all 16 bytes, including both zeros, where a string comparison would stop after
  // the first word.
  EXPECT_EQ(std::memcmp(as::kMetadata.data(), "Tessel\0metadata\0", 16), 0);
  const struct {
    size_t offset;
    uint32_t value;
  } words[] = {
      {16, 20},          {20, 2},           {24, 0},  {28, 0},     {32, 40021},
      {36, 0xFFFFFFF4},  {40, 36},          {44, 0},  {48, 40021}, {52, 0},
      {56, 1},           {60, 88},          {64, 0},  {68, 0},     {72, 40011},
      {76, 0xFFFFFFF4},  {80, 36},          {84, 2},  {88, 40021}, {92, 0},
      {96, 1},           {100, 88},         {104, 0}, {108, 0},    {112, 23},
      {116, 0xFFFFFFF4}, {120, 0x21A00082}, {124, 4}, {128, 1},    {132, 0x20900083},
      {136, 2},
  };
  for (const auto& w : words) {
    SCOPED_TRACE(w.offset);
    EXPECT_EQ(WordAt(w.offset), w.value);
  }
  EXPECT_EQ(as::kMetadata[140], 0x31);
  EXPECT_EQ(as::kMetadata[141], 0x00);
  // The digest covers bytes 0 to 141 and is stored in the 16 bytes right after them, so it does
  // not include itself.
  const as::Md5Digest digest = as::Md5(as::kMetadata.data(), 142);
  EXPECT_EQ(std::memcmp(digest.data(), as::kMetadata.data() + 142, 16), 0);
}

class MetadataAgreement : public frame_test::FrameTest {};

TEST_F(MetadataAgreement, RecordsRepeatTheRegistrationAndConstants) {
  ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
  const struct {
    size_t record;
    // Records are 40 bytes apart and the offsets below are relative to their start: the filter's
    // iid is at 40 + 32 = 72, the task's at 80 + 32 = 112.
    tIID iid;
  } records[] = {{40, ts::IID_ANTISPAMFILTER}, {80, ts::IID_TASK}};
  for (const auto& r : records) {
    const auto cls = host.FindClass(r.iid);
    ASSERT_TRUE(cls.has_value());
    EXPECT_EQ(WordAt(r.record + 8), cls->pid);
    EXPECT_EQ(WordAt(r.record + 12), cls->subtype);
    EXPECT_EQ(WordAt(r.record + 16), cls->version);
    EXPECT_EQ(WordAt(r.record + 20), cls->origin);
    EXPECT_EQ(WordAt(r.record + 32), cls->iid);
  }
  // The task's constant properties are its table's constant entries.
  const auto task = host.FindClass(ts::IID_TASK);
  EXPECT_EQ(task->props[0].id, WordAt(120));
  EXPECT_EQ(task->props[0].value, WordAt(128));
  EXPECT_EQ(task->props[1].id, WordAt(132));
  EXPECT_EQ(task->props[1].size, WordAt(136));
  // The first constant holds its value directly, while this one holds a pointer, so the two bytes
  // it points to are compared.
  EXPECT_EQ(
      std::memcmp(reinterpret_cast<const void*>(task->props[1].value), &as::kMetadata[140], 2), 0);
}

}  // namespace
