#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "win32.h"
#include "win32_test_support.h"

using win32_test::Wide;

namespace {

std::string Bytes(std::u8string_view text) {
  return {text.begin(), text.end()};
}

constexpr int kNullTerminated = -1;
constexpr char16_t kUntouched = 0xBEEF;

struct Conversion {
  const char* name;
  UINT code_page;
  DWORD flags;
  std::string bytes;
  int length;  // kNullTerminated, or 0 for the size of bytes
  std::u16string expected;
};

int LengthOf(const Conversion& c) {
  return c.length == kNullTerminated ? kNullTerminated : static_cast<int>(c.bytes.size());
}

// Each row is checked three ways: the size query, a conversion into a buffer of exactly that
// size (nothing written past it) and into a buffer one character short (refused).
TEST(MultiByteToWideChar, ConvertsAndMeasuresAsWin32Does) {
  using namespace std::string_literals;
  const Conversion cases[] = {
      {"ASCII", CP_UTF8, 0, "plain text", 0, u"plain text"},
      {"a length of -1 counts the terminating null", CP_UTF8, 0, "abc", kNullTerminated, u"abc\0"s},
      {"a given length keeps an embedded null", CP_UTF8, 0, "ab\0cd"s, 0, u"ab\0cd"s},
      {"two-, three- and four-byte sequences", CP_UTF8, 0, Bytes(u8"é😀€"), 0, u"é😀€"},
      {"Greek and Cyrillic", CP_UTF8, 0, Bytes(u8"Ωμέγα Кириллица"), kNullTerminated,
       u"Ωμέγα Кириллица\0"s},
      {"strict conversion of valid text", CP_UTF8, MB_ERR_INVALID_CHARS, Bytes(u8"Grüße"), 0,
       u"Grüße"},
      {"a stray continuation byte becomes U+FFFD", CP_UTF8, 0,
       "a\x80"
       "b",
       0, u"a\uFFFDb"},
      {"0xFF becomes U+FFFD", CP_UTF8, 0, "x\xFF", 0, u"x\uFFFD"},
      {"a truncated sequence does not swallow the next byte", CP_UTF8, 0,
       "\xE2\x82"
       "a",
       0, u"\uFFFDa"},
      {"a sequence truncated by the end", CP_UTF8, 0, "ab\xF0\x9F\x98", 0, u"ab\uFFFD"},
      {"the ANSI code page on ASCII", CP_ACP, 0, "Mail 1", kNullTerminated, u"Mail 1\0"s},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.name);
    const int length = LengthOf(c);
    const int size = static_cast<int>(c.expected.size());
    EXPECT_EQ(MultiByteToWideChar(c.code_page, c.flags, c.bytes.c_str(), length, nullptr, 0), size);

    std::vector<char16_t> buffer(c.expected.size() + 1, kUntouched);
    ASSERT_EQ(MultiByteToWideChar(c.code_page, c.flags, c.bytes.c_str(), length,
                                  Wide(buffer.data()), size),
              size);
    EXPECT_EQ(std::u16string(buffer.data(), c.expected.size()), c.expected);
    EXPECT_EQ(buffer.back(), kUntouched);

    ASSERT_GT(size, 1) << "one short would be 0, the size query";
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.code_page, c.flags, c.bytes.c_str(), length,
                                  Wide(buffer.data()), size - 1),
              0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
  }
}

// How many U+FFFD an ill-formed sequence gives varies between Windows versions; that it never
// decodes to a character, and that strict conversion refuses it, does not.
TEST(MultiByteToWideChar, IllFormedUtf8NeverDecodesToACharacter) {
  const struct {
    const char* name;
    std::string bytes;
    std::u16string valid_prefix;
  } cases[] = {
      {"overlong null", "\xC0\x80", u""},
      {"overlong slash", "\xE0\x80\xAF", u""},
      {"encoded surrogate", "\xED\xA0\x80", u""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u""},
      {"five-byte form", "\xF8\x88\x80\x80\x80", u""},
      {"truncated after text", "ab\xE2\x82", u"ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int length = static_cast<int>(c.bytes.size());
    char16_t buffer[16];
    int size = MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), length, Wide(buffer), 16);
    ASSERT_GT(size, static_cast<int>(c.valid_prefix.size()));
    std::u16string converted(buffer, static_cast<size_t>(size));
    EXPECT_EQ(converted.substr(0, c.valid_prefix.size()), c.valid_prefix);
    EXPECT_EQ(converted.find_first_not_of(u'\uFFFD', c.valid_prefix.size()), std::u16string::npos);

    SetLastError(0);
    EXPECT_EQ(
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), length, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_UNICODE_TRANSLATION});
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), length,
                                  Wide(buffer), 16),
              0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_UNICODE_TRANSLATION});
  }
}

TEST(MultiByteToWideChar, RefusesInvalidParameters) {
  char16_t buffer[8];
  const struct {
    const char* name;
    UINT code_page;
    const char* source;
    int source_length;
    LPWSTR destination;
    int destination_length;
  } cases[] = {
      {"no source", CP_UTF8, nullptr, 3, Wide(buffer), 8},
      {"empty source length", CP_UTF8, "abc", 0, Wide(buffer), 8},
      {"negative destination length", CP_UTF8, "abc", 3, Wide(buffer), -1},
      {"destination length without a destination", CP_UTF8, "abc", 3, nullptr, 8},
      {"unknown code page", 12345, "abc", 3, Wide(buffer), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.code_page, 0, c.source, c.source_length, c.destination,
                                  c.destination_length),
              0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  }
}

// The POSIX subset takes CP_ACP as windows-1252; on Windows that holds where the system's ANSI
// code page is 1252, as on a Western system and under Wine.
TEST(MultiByteToWideChar, AnsiCodePageIsWindows1252) {
#ifdef _WIN32
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page here is " << GetACP();
#endif
  // The euro sign, S caron and Y diaeresis of 0x80..0x9F, an unassigned byte there, the
  // no-break space and two letters of the Latin-1 half.
  const std::string bytes = "\x80\x8A\x9F\x81\xA0\xE9\xFF";
  const std::u16string expected = u"€ŠŸ\u0081\u00A0éÿ";
  char16_t buffer[16];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(),
                                static_cast<int>(bytes.size()), Wide(buffer), 16),
            static_cast<int>(expected.size()));
  EXPECT_EQ(std::u16string(buffer, expected.size()), expected);
}

}  // namespace
