#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32.h"
#include "win32_test_support.h"

using win32_test::Wide;

namespace {

constexpr char16_t kUntouched = 0xBEEF;

// Bytes whose characters tell one code page from its neighbours: the letters each page exists
// for, the euro sign where it has one, and the places where Windows departs from the usual tables.
TEST(SingleByteCodePages, DecodeAsWin32Does) {
  const struct {
    UINT code_page;
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {1250, "\x80\x8A\x9C\xA3\xB9\xE8\xF8\xFB", u"€ŠśŁąčřű"},
      {1251, "\xC0\xFF\xA8\xB8\x88\xA5\xB9\x80", u"АяЁё€Ґ№Ђ"},
      // An unassigned byte in 0x80..0x9F is the C1 control of the same value.
      {1252, "\x80\x9F\x8C\xE9\x81", u"€ŸŒé\u0081"},
      {1253, "\xC1\xD3\xF9\xA2\xA1\xDC\x80", u"ΑΣωΆ΅ά€"},
      {1254, "\xD0\xDD\xFD\xFE\xF0\x80\x8E", u"Ğİışğ€\u008E"},
      {1257, "\xC0\xE8\xEB\xFE\xA8\x8D\x80", u"ĄčėžØ¨€"},
      {28591, "\x80\xA0\xE9\xFF", u"\u0080\u00A0éÿ"},
      {28592, "\xA1\xA3\xB1\xE8\xF9\xA9\xFB", u"ĄŁąčůŠű"},
      {28593, "\xA1\xB1\xA9\xB9\xF8\xFD", u"Ħħİıĝŭ"},
      {28594, "\xA2\xC0\xBD\xF3\xE7", u"ĸĀŊķį"},
      {28595, "\xB0\xEF\xA1\xF0\xFD", u"АяЁ№§"},
      {28596, "\xC7\xE4\xAC\xBF\xF2", u"\u0627\u0644\u060C\u061F\u0652"},
      // The first edition of iso-8859-7, with modifier letters for quotes.
      {28597, "\xC1\xF9\xB6\xA1\xA2", u"ΑωΆ\u02BD\u02BC"},
      {28598, "\xE0\xFA\xAA\xDF\xAF", u"\u05D0\u05EA×\u2017\u203E"},
      {28599, "\xD0\xDD\xFD\xFE\xE9", u"Ğİışé"},
      {28605, "\xA4\xA6\xBC\xBE\xE9", u"€ŠŒŸé"},
      {20866, "\xC1\xE1\xD1\xF1\xA3\xB3\x80", u"аАяЯёЁ─"},
      // koi8-u as Windows has it, with the Belarusian short u at 0xAE.
      {21866, "\xA4\xA6\xA7\xAD\xB4\xBD\xAE\xC1", u"єіїґЄҐўа"},
      {866, "\x80\xAF\xE0\xEF\xF0\xF1\xC4\xFC", u"АпряЁё─№"},
      {437, "\x82\x9A\xE1\xE3\xB0\xFB", u"éÜßπ░√"},
      // The upper half folds onto the lower.
      {20127, "Az\x7F\xC1\xE9", u"Az\u007FAi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code page " << c.code_page);
    const int length = static_cast<int>(c.bytes.size());
    const int size = static_cast<int>(c.expected.size());
    EXPECT_EQ(MultiByteToWideChar(c.code_page, 0, c.bytes.data(), length, nullptr, 0), size);

    std::vector<char16_t> buffer(c.expected.size() + 1, kUntouched);
    ASSERT_EQ(MultiByteToWideChar(c.code_page, MB_ERR_INVALID_CHARS, c.bytes.data(), length,
                                  Wide(buffer.data()), size),
              size);
    EXPECT_EQ(std::u16string(buffer.data(), c.expected.size()), c.expected);
    EXPECT_EQ(buffer.back(), kUntouched);

    SetLastError(0);
    EXPECT_EQ(
        MultiByteToWideChar(c.code_page, 0, c.bytes.data(), length, Wide(buffer.data()), size - 1),
        0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
  }
}

// Each undefined byte becomes a private-use character of its own, which strict conversion
// refuses, even when the buffer would end before it.
TEST(SingleByteCodePages, UndefinedBytesArePrivateUseAndRefusedWhenStrict) {
  const struct {
    UINT code_page;
    unsigned char byte;
    char16_t expected;
  } cases[] = {
      {1253, 0xAA, 0xF8F9},
      {1253, 0xFF, 0xF8FB},
      {1257, 0xA1, 0xF8FC},
      {1257, 0xA5, 0xF8FD},
      {28593, 0xA5, 0xF7F5},
      {28593, 0xF0, 0xF7FB},
      {28596, 0xA1, 0xF7C8},
      {28596, 0xFF, 0xF7F4},
      {28597, 0xA4, 0xF7C2},
      {28597, 0xFF, 0xF7C7},
      {28598, 0xA1, 0xF79C},
      {28598, 0xFD, 0xF7BF},
      // us-ascii 0xBF folds onto '?', which strict conversion takes for a missing character.
      {20127, 0xBF, u'?'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "code page " << c.code_page << ", byte " << static_cast<int>(c.byte));
    const std::string bytes = std::string("ab") + static_cast<char>(c.byte);
    char16_t buffer[4] = {};
    ASSERT_EQ(MultiByteToWideChar(c.code_page, 0, bytes.data(), 3, Wide(buffer), 4), 3);
    EXPECT_EQ(buffer[2], c.expected);

    for (int capacity : {0, 1, 4}) {
      SetLastError(0);
      EXPECT_EQ(MultiByteToWideChar(c.code_page, MB_ERR_INVALID_CHARS, bytes.data(), 3,
                                    capacity ? Wide(buffer) : nullptr, capacity),
                0);
      EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_UNICODE_TRANSLATION});
    }
  }
}

// A code page is valid exactly when the conversion takes it, CP_ACP aside: that names whichever
// page the system uses rather than one of its own.
TEST(IsValidCodePage, KnowsTheConvertedCodePages) {
  const struct {
    UINT code_page;
    bool valid;
    bool converts;
  } cases[] = {
      {CP_UTF8, true, true}, {1250, true, true},    {1251, true, true},    {1252, true, true},
      {1253, true, true},    {1254, true, true},    {1257, true, true},    {28591, true, true},
      {28592, true, true},   {28593, true, true},   {28594, true, true},   {28595, true, true},
      {28596, true, true},   {28597, true, true},   {28598, true, true},   {28599, true, true},
      {28605, true, true},   {20866, true, true},   {21866, true, true},   {866, true, true},
      {437, true, true},     {20127, true, true},   {CP_ACP, false, true}, {12345, false, false},
      {28600, false, false}, {28606, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code page " << c.code_page);
    EXPECT_EQ(IsValidCodePage(c.code_page) != FALSE, c.valid);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.code_page, 0, "abc", 3, nullptr, 0), c.converts ? 3 : 0);
    if (!c.converts) {
      EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    }
  }
}

}  // namespace
