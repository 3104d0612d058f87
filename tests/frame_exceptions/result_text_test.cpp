/*
 * Checks two lookups on result codes: the text shown for a code, and the translation of host codes
 * into general ones. Both are table-driven, and both are tested with listed codes as well as with
 * codes that fall through to a default. For texts the default depends on the facility bits, while
 * an unlisted code leaves the translation unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugin/frame/result_text.h"

namespace {

struct TextCase {
  uint32_t code;
  const char16_t* text;
};

// Table boundaries and the gaps between rows, where a wrong default or facility test shows.
constexpr TextCase kTexts[] = {
    {0x00000000, u"No error"},
    {0x00000001, u"False"},
    {0x00000002, u"Unknown result code"},
    {0x80000001, u"Interface not supported"},
    {0x80000040, u"Unexpected"},
    {0x80000046, u"Invalid argument"},
    {0x8000004C, u"Not found"},
    {0x8000004E, u"Unknown result code"},
    {0x80000072, u"Unknown exception"},
    {0x80000073, u"Unknown result code"},
    {0x80000076, u"Meta information not found"},
    {0x80000180, u"Property not found"},
    {0x80000221, u"Operation timeout"},
    {0x80010100, u"Unspecified platform error"},
    {0x80010105, u"Already exists"},
    {0x80010109, u"Invalid path name"},
    {0x8001010A, u"Unknown platform result code"},
    {0x8001010F, u"Unknown platform result code"},
    {0x80010110, u"Cannot open an anonymous level security token"},
    {0x80010112, u"Module not found"},
    {0x80010113, u"Unknown platform result code"},
    {0x00010000, u"Unknown platform result code"},  // facility 1 without the failure bit
    {0x80020100, u"Unknown result code"},
};

// Two defaults exist: 0x8001010A lies in facility 1 and gets the platform wording, whereas
// 0x80020100 gets the general one.
TEST(ResultText, GivesTheTableTextOrTheDefaultOfItsFacility) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    EXPECT_EQ(std::u16string(as::ResultText(static_cast<tERROR>(c.code))), c.text);
  }
}

struct ConversionCase {
  uint32_t host;
  uint32_t general;
};

// The mapping is not one-to-one: 0x800000C5 and 0x8000D002 both become 0x8000004C. Small success
// codes shift as well, so host 1 and 2 become 0 and only host 3 becomes 1, while 4 passes through.
constexpr ConversionCase kConversions[] = {
    {0x800000D1, 0x80010105}, {0x80000046, 0x80000046}, {0x800000C2, 0x8000006B},
    {0x800000C5, 0x8000004C}, {0x8000D002, 0x8000004C}, {0x00000001, 0x00000000},
    {0x00000002, 0x00000000}, {0x00000003, 0x00000001}, {0x00000000, 0x00000000},
    {0x00000004, 0x00000004}, {0x80000040, 0x80000040}, {0x800000C3, 0x800000C3},
};

TEST(ToYraResult, MapsTheListedHostCodesAndPassesTheRest) {
  for (const auto& c : kConversions) {
    SCOPED_TRACE(testing::Message() << std::hex << c.host);
    EXPECT_EQ(static_cast<uint32_t>(as::ToYraResult(static_cast<tERROR>(c.host))), c.general);
  }
}

}  // namespace
