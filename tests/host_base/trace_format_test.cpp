/*
 * Tests host::RenderTrace, which expands a printf-like format into UTF-8 text. Two variadic
 * helpers feed it, one with a lookup for result code texts and one without. Most tables end their
 * format with a sentinel argument, so a directive that takes too much or too little shows up as a
 * wrong number after the bar. The tests move from the leading marker through numbers, text,
 * pointers and result codes to malformed directives, and end with a complete line.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <limits>
#include <string>

#include "host/base/trace_format.h"
#include "sdk/tessel/result_codes.h"

namespace {

// Each case renders its directive followed by "|%u" with the sentinel below: the sentinel
// coming out right proves the directive took exactly its own argument (or none).
constexpr unsigned kSentinel = 7;

// Kept as a literal of its own: the last escape would otherwise swallow a following "a" as another
// hex digit. Escapes are resolved before adjacent literals are joined.
#define AS_MARKER "\x01\xD8\xAD\xFE\x9F\xDA\xC9\xBF"

std::string Render(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = host::RenderTrace(format, args);
  va_end(args);
  return out;
}

// An empty text stands for an unknown code, and the renderer then prints just the number.
std::u16string KnownTexts(tERROR code) {
  if (code == ts::errParameterInvalid) return u"Invalid argument";
  if (code == ts::kFalse) return u"\u041B\u043E\u0436\u044C";
  return u"";
}

std::string RenderWithTexts(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = host::RenderTrace(format, args, &KnownTexts);
  va_end(args);
  return out;
}

TEST(TraceFormat, SkipsTheWholeMarkerOnly) {
  struct Case {
    const char* what;
    const char* format;
    std::string expected;
  };
  // Only the full marker at the very start is dropped; a part of it, or all of it later on, is
  // copied like any other text.
  const Case cases[] = {
      {"marked", AS_MARKER "as\tready", "as\tready"},
      {"unmarked", "as\tready", "as\tready"},
      {"marker alone", AS_MARKER, ""},
      {"part of the marker is text",
       "\x01\xD8\xAD"
       "as",
       "\x01\xD8\xAD"
       "as"},
      {"marker later is text", "x" AS_MARKER, "x" AS_MARKER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Render(c.format), c.expected);
  }
}

TEST(TraceFormat, Renders32BitNumbersWithFlagsAndWidth) {
  struct Case {
    const char* format;
    // Signed cases are passed as their unsigned bit pattern, so one column serves both kinds and
    // the directive decides: 0x80000000 prints as -2147483648 under %d.
    uint32_t value;
    std::string expected;
  };
  // The sign counts towards the width, so -42 in a zero-padded width of 5 is "-0042". Left
  // alignment overrides zero padding, and a number wider than its field is not cut.
  const Case cases[] = {
      {"%u|%u", 4294967295u, "4294967295|7"},
      {"%d|%u", static_cast<uint32_t>(-5), "-5|7"},
      {"%d|%u", 0x80000000u, "-2147483648|7"},
      {"%i|%u", 12, "12|7"},
      {"%x|%u", 0xBEEF, "beef|7"},
      {"%X|%u", 0xBEEF, "BEEF|7"},
      {"0x%08x|%u", 0x1F, "0x0000001f|7"},
      {"%5d|%u", 42, "   42|7"},
      {"%-5d|%u", 42, "42   |7"},
      {"%05d|%u", static_cast<uint32_t>(-42), "-0042|7"},
      {"%-05u|%u", 42, "42   |7"},
      {"%+d|%u", 3, "+3|7"},
      {"%#x|%u", 255, "0xff|7"},
      {"%2u|%u", 12345, "12345|7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Render(c.format, c.value, kSentinel), c.expected);
  }
}

TEST(TraceFormat, Renders64BitNumbersAndTakesAll64Bits) {
  struct Case {
    const char* format;
    uint64_t value;
    std::string expected;
  };
  // Values above 32 bits expose truncation: 0x100000000 would print as 0 if only its low half were
  // used. Where arguments take 32-bit slots, the unread half would also turn up in place of the
  // sentinel.
  const Case cases[] = {
      {"%I64u|%u", std::numeric_limits<uint64_t>::max(), "18446744073709551615|7"},
      {"%I64u|%u", 0x100000000ull, "4294967296|7"},
      {"%I64d|%u", static_cast<uint64_t>(-1), "-1|7"},
      {"%I64d|%u", 0x8000000000000000ull, "-9223372036854775808|7"},
      {"%I64x|%u", 0x123456789ABCDEF0ull, "123456789abcdef0|7"},
      {"%I64X|%u", 0xABCull, "ABC|7"},
      {"%012I64u|%u", 42, "000000000042|7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Render(c.format, c.value, kSentinel), c.expected);
  }
}

TEST(TraceFormat, RendersNarrowWideAndCharacterArguments) {
  // Typed variables, so that the variadic call passes pointers of the type each directive reads.
  const char* no_text = nullptr;
  const char16_t* no_wide = nullptr;
  // The surrogate pair has to join into one four-byte UTF-8 sequence rather than two replacement
  // characters.
  EXPECT_EQ(Render("%s|%S|%c|%u", "narrow", u"\u0416\u0443\u043A \xD83D\xDE00", 'Z', kSentinel),
            "narrow|\xD0\x96\xD1\x83\xD0\xBA \xF0\x9F\x98\x80|Z|7");
  EXPECT_EQ(Render("%s|%S|%u", no_text, no_wide, kSentinel), "(null)|(null)|7");
  EXPECT_EQ(Render("[%-4s][%3S][%2c]|%u", "ab", u"ab", 'q', kSentinel), "[ab  ][ ab][ q]|7");
  EXPECT_EQ(Render("%S|%u", u"a\xD800", kSentinel), "a\xEF\xBF\xBD|7");
}

TEST(TraceFormat, RendersPointersAtTheirFullWidth) {
  const auto* p = reinterpret_cast<const void*>(uintptr_t{0x1234ABCD});
  // Two digits for each pointer byte: with 8-byte pointers, eight zeros precede the eight digits
  // shown; with 4-byte pointers there are none.
  const std::string digits = std::string(sizeof(void*) * 2 - 8, '0') + "1234abcd";
  EXPECT_EQ(Render("%p|%u", p, kSentinel), "0x" + digits + "|7");
}

TEST(TraceFormat, RendersResultCodesWithTheirTextWhenKnown) {
  struct Case {
    const char* what;
    bool with_texts;
    tERROR code;
    std::string expected;
  };
  // The lookup returns UTF-16, so its text must be converted before it joins the narrow output.
  const Case cases[] = {
      {"known code", true, ts::errParameterInvalid, "[0x80000046 (Invalid argument)]|7"},
      {"text converted to utf-8", true, ts::kFalse,
       "[0x00000001 (\xD0\x9B\xD0\xBE\xD0\xB6\xD1\x8C)]|7"},
      {"unknown code", true, ts::errNotFound, "[0x8000004c]|7"},
      {"no text function", false, ts::errParameterInvalid, "[0x80000046]|7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const char* format = AS_MARKER "[%terr]|%u";
    EXPECT_EQ(c.with_texts ? RenderWithTexts(format, c.code, kSentinel)
                           : Render(format, c.code, kSentinel),
              c.expected);
  }
}

TEST(TraceFormat, PrintsMalformedDirectivesAsTheyStandWithoutTakingAnArgument) {
  struct Case {
    const char* format;
    std::string expected;
  };
  // A rejected directive is copied out whole and leaves the argument for the following %u. That
  // covers unsupported sizes, a precision, a width on %terr, an excessive width and a format that
  // ends in the middle of a directive.
  const Case cases[] = {
      {"%%|%u", "%|7"},          {"%q|%u", "%q|7"},     {"%l|%u", "%l|7"},
      {"%lu|%u", "%lu|7"},       {"%I64|%u", "%I64|7"}, {"%I64s|%u", "%I64s|7"},
      {"%I6u|%u", "%I6u|7"},     {"%t|%u", "%t|7"},     {"%ter|%u", "%ter|7"},
      {"%5terr|%u", "%5terr|7"}, {"%.2d|%u", "%.2d|7"}, {"%-|%u", "%-|7"},
      {"%999d|%u", "%999d|7"},   {"%u|%", "7|%"},       {"%u%", "7%"},
      {"%u|%I64", "7|%I64"},     {"%u|%08", "7|%08"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Render(c.format, kSentinel), c.expected);
  }
}

TEST(TraceFormat, RendersAWholeTraceLine) {
  // The byte count is above the 32-bit limit of 4294967295 and is followed by another argument, so
  // a short read would spoil both the number and the final text.
  EXPECT_EQ(RenderWithTexts(AS_MARKER "as\tCTask::SetSettings [%terr] user %S, %I64u bytes, %s",
                            ts::errParameterInvalid, u"\u0418\u0432\u0430\u043D",
                            uint64_t{5000000000}, "done"),
            "as\tCTask::SetSettings [0x80000046 (Invalid argument)] user "
            "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD, 5000000000 bytes, done");
}

}  // namespace
