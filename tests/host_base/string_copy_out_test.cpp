/*
 * Checks how host::StrCopyOut converts text into a caller's buffer and how it reports the size
 * needed. The table fills a buffer with a marker byte, converts once, then compares the reported
 * size, the converted bytes and the rest of the buffer. The second test follows the two-step
 * protocol: a first call fails but reports a size, and a buffer of that size makes the next call
 * succeed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "host/base/string_functions.h"
#include "host/base/unicode.h"
#include "host_string_support.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

using namespace std::string_view_literals;

namespace {

using StringCopyOut = HeapBalancedTest;

constexpr tDWORD kTerm = ts::kStrCopyTerminate;
// Shows that a call refused for its arguments does not write the size word; a buffer that is too
// small does write it.
constexpr tDWORD kUntouched = 0xDEADBEEF;
constexpr unsigned char kFill = 0xCC;

TEST_F(StringCopyOut, ConvertsIntoTheBufferOrReportsTheSizeItNeeds) {
  struct Case {
    const char* what;
    const void* src;
    // Counted in bytes even for UTF-16: 4 takes two units, 3 is refused as half a unit, and 0
    // reads up to the terminator.
    tDWORD src_bytes;
    tCODEPAGE src_cp;
    tCODEPAGE cp;
    tDWORD flags;
    tDWORD dst_bytes;  // 0 passes a null buffer
    tERROR rc;
    // Bytes written, or bytes needed when the buffer is too small, including a requested
    // terminator. The five-letter word has one letter that takes two bytes, so it needs 6, or 7
    // terminated; as UTF-16 it needs 5 * 2 + 2 = 12.
    tDWORD written;
    // Views with a known length, because the expected bytes may contain zeros that would end a
    // plain C string.
    std::string_view bytes;  // what the buffer holds afterwards
  };
  const char16_t* const word = u"h\u00E9llo";
  const Case cases[] = {
      {"to ansi", word, 0, ts::cpUnicode, ts::cpAnsi, 0, 32, ts::kOk, 6, "h\xC3\xA9llo"sv},
      {"to oem, terminated", word, 0, ts::cpUnicode, ts::cpOem, kTerm, 32, ts::kOk, 7,
       "h\xC3\xA9llo\0"sv},
      {"to utf-16", u"ab", 0, ts::cpUnicode, ts::cpUnicode, 0, 32, ts::kOk, 4, "a\0b\0"sv},
      {"to utf-16, terminated", u"ab", 0, ts::cpUnicode, ts::cpUnicode, kTerm, 32, ts::kOk, 6,
       "a\0b\0\0\0"sv},
      {"exactly fits", word, 0, ts::cpUnicode, ts::cpAnsi, kTerm, 7, ts::kOk, 7,
       "h\xC3\xA9llo\0"sv},
      {"one byte short", word, 0, ts::cpUnicode, ts::cpAnsi, kTerm, 6, ts::errBufferTooSmall, 7,
       ""sv},
      {"size query", word, 0, ts::cpUnicode, ts::cpAnsi, kTerm, 0, ts::errBufferTooSmall, 7, ""sv},
      {"size query utf-16", word, 0, ts::cpUnicode, ts::cpUnicode, kTerm, 0, ts::errBufferTooSmall,
       12, ""sv},
      {"empty needs nothing", nullptr, 0, ts::cpUnicode, ts::cpAnsi, 0, 0, ts::kOk, 0, ""sv},
      {"empty still needs its terminator", u"", 0, ts::cpUnicode, ts::cpUnicode, kTerm, 0,
       ts::errBufferTooSmall, 2, ""sv},
      {"source cut by its size", u"abcdef", 4, ts::cpUnicode, ts::cpAnsi, 0, 32, ts::kOk, 2,
       "ab"sv},
      {"lone surrogate", u"a\xD800", 0, ts::cpUnicode, ts::cpAnsi, 0, 32, ts::kOk, 4,
       "a\xEF\xBF\xBD"sv},
      {"narrow source to utf-16", "\xD0\x96\xD1\x83\xD0\xBA", 0, ts::cpAnsi, ts::cpUnicode, 0, 32,
       ts::kOk, 6, "\x16\x04\x43\x04\x3A\x04"sv},
      {"unknown target page", word, 0, ts::cpUnicode, 866, 0, 32, ts::errNotSupported, kUntouched,
       ""sv},
      {"odd utf-16 source size", word, 3, ts::cpUnicode, ts::cpAnsi, 0, 32, ts::errParameterInvalid,
       kUntouched, ""sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char dst[32];
    std::fill(std::begin(dst), std::end(dst), kFill);
    tDWORD written = kUntouched;
    EXPECT_EQ(host::StrCopyOut(c.dst_bytes ? dst : nullptr, c.dst_bytes, c.cp, c.src, c.src_bytes,
                               c.src_cp, c.flags, &written),
              c.rc);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(dst), c.bytes.size()), c.bytes);
    // Rows that fail expect no bytes, so here the whole buffer must still hold the fill: a
    // conversion that does not fit leaves no partial text.
    EXPECT_TRUE(std::all_of(dst + c.bytes.size(), std::end(dst), [](unsigned char b) {
      return b == kFill;
    })) << "written beyond the converted text";
  }
}

// How the plug-in's narrow buffers use it: an inline buffer first, then the reported size.
TEST_F(StringCopyOut, SecondCallWithTheReportedSizeSucceeds) {
  const std::u16string text(150, u'\u0416');  // 300 bytes in UTF-8
  char inline_buffer[256];
  tDWORD needed = 0;
  // The source size is given in bytes, hence two for each unit.
  ASSERT_EQ(host::StrCopyOut(inline_buffer, sizeof inline_buffer, ts::cpAnsi, text.c_str(),
                             static_cast<tDWORD>(text.size() * 2), ts::cpUnicode, kTerm, &needed),
            ts::errBufferTooSmall);
  // 150 letters at two bytes each make 300, and the terminator makes 301, which is more than the
  // 256 bytes offered.
  ASSERT_EQ(needed, 301u);

  std::string heap_buffer(needed, '\0');
  tDWORD written = 0;
  ASSERT_EQ(host::StrCopyOut(heap_buffer.data(), needed, ts::cpAnsi, text.c_str(),
                             static_cast<tDWORD>(text.size() * 2), ts::cpUnicode, kTerm, &written),
            ts::kOk);
  EXPECT_EQ(written, needed);
  // The reported size included the terminator, so the string holds it as its last character and
  // the expected text needs one too.
  EXPECT_EQ(heap_buffer, host::Utf16ToUtf8(text) + '\0');
}

}  // namespace
