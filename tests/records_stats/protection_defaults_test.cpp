// Every default of the protection settings that the report events carry. The host reads the
// record by its layout, so on the 32-bit target every word is checked at its byte offset.
#include <cstring>
#include <vector>

#include "plugin/records/report_records.h"
#include "records_stats_fixture.h"

namespace {

using ProtectionDefaults = RecordsStatsTest;

// Checks the defaults by member name, so it works with any pointer size, while the test below
// checks the same values as raw words. The arrays are turned into vectors so that one comparison
// covers their length and elements and prints both sides.
TEST_F(ProtectionDefaults, EveryField) {
  const cProtectionSettings p;
  EXPECT_EQ(p.GetTypeId(), 0xF5100u);
  EXPECT_EQ(p.Tag, 1u);
  for (tDWORD w : p.PolicyWords) EXPECT_EQ(w, 0u);
  EXPECT_FALSE(p.ExtraSettings);
  EXPECT_EQ(p.Revision, 1u);
  for (tDWORD w : p.ScanSwitches) EXPECT_EQ(w, 1u);
  EXPECT_EQ(p.ScanWord1, 0u);
  // The expected vector stands in extra parentheses because the macro would otherwise split its
  // arguments at the commas inside the braces.
  EXPECT_EQ(std::vector<tDWORD>(std::begin(p.ScanLimits), std::end(p.ScanLimits)),
            (std::vector<tDWORD>{4, 15, 0xFFFF}));
  EXPECT_EQ(std::vector<tDWORD>(std::begin(p.ScanFlags), std::end(p.ScanFlags)),
            (std::vector<tDWORD>{1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(std::vector<tDWORD>(std::begin(p.ScanLevels), std::end(p.ScanLevels)),
            (std::vector<tDWORD>{100, 0, 1}));
  for (tDWORD w :
       {p.ScanWord2, p.ScanWord3, p.ScanWord4, p.ScanWord5, p.ScanWord6, p.ScanWord9, p.ScanWord10})
    EXPECT_EQ(w, 0u);
  for (const auto* texts : {&p.ScanTexts1, &p.ScanTexts2, &p.ScanTexts3})
    EXPECT_EQ(texts->Count(), 0u);
  EXPECT_EQ(p.ScanWord7, 1u);
  EXPECT_FALSE(p.ScanExtra);
  EXPECT_EQ(p.ScanWord8, 0xFFFFFFFFu);
  for (tDWORD w : p.ScanWords) EXPECT_EQ(w, 0u);
  EXPECT_TRUE(p.ScanText.empty());
  EXPECT_EQ(std::vector<tDWORD>(std::begin(p.ProtectionWords), std::end(p.ProtectionWords)),
            (std::vector<tDWORD>{1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 15, 1, 0}));
  // On the target these four bytes are read as the single word 1 at offset 324.
  EXPECT_EQ(std::vector<uint8_t>(std::begin(p.ProtectionBytes), std::end(p.ProtectionBytes)),
            (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(p.ProtectionRange.Count(), 0u);
}

TEST_F(ProtectionDefaults, EveryWordAtItsOffsetOnTheTarget) {
  // The condition does not depend on a template parameter, so the other branch is still compiled
  // for 64-bit builds, though not run.
  if constexpr (sizeof(void*) != 4) {
    GTEST_SKIP() << "the host's layout is that of the 32-bit target";
  } else {
    // Word by word from offset 4 (the tag; the method table comes first). Zero words are empty
    // strings, vectors and pointers as much as numbers.
    struct Run {
      size_t offset;
      std::vector<tDWORD> words;
    };
    // Each run must begin where the one before it ends: {0, 1} at 40 takes up 40 and 44, and the
    // eight words at 48 reach to 80. A new field therefore moves all the offsets after it.
    const Run runs[] = {
        {4, {1}},
        {8, std::vector<tDWORD>(8, 0)},
        {40, {0, 1}},
        {48, std::vector<tDWORD>(8, 1)},
        {80, {0, 4, 15, 0xFFFF}},
        {96, {1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0}},
        {144, {100, 0, 1}},
        {156, std::vector<tDWORD>(14, 0)},
        {212, {1, 0, 0xFFFFFFFF}},
        {224, std::vector<tDWORD>(12, 0)},
        {272, {1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 15, 1, 0}},
        {324, {1}},  // the four bytes 1, 0, 0, 0
        {328, {0, 0, 0}},
    };
    const cProtectionSettings p;
    // Checked before any word is read, so that the offsets in the table stay inside the copied
    // bytes.
    ASSERT_EQ(sizeof p, 340u);
    std::vector<uint8_t> bytes(sizeof p);
    std::memcpy(bytes.data(), static_cast<const void*>(&p), sizeof p);
    // The first four bytes hold the method table pointer, which has no fixed value to compare.
    size_t next = 4;
    for (const Run& run : runs) {
      // Stops at the first gap or overlap, since later offsets would be wrong too.
      ASSERT_EQ(run.offset, next) << "the table leaves a gap";
      for (size_t i = 0; i < run.words.size(); ++i) {
        const size_t at = run.offset + 4 * i;
        tDWORD word;
        std::memcpy(&word, bytes.data() + at, 4);
        EXPECT_EQ(word, run.words[i]) << "at offset " << at;
      }
      next = run.offset + 4 * run.words.size();
    }
    // The last run ends at 328 + 12 = 340, so no word at the end goes unchecked.
    EXPECT_EQ(next, sizeof p);
  }
}

}  // namespace
