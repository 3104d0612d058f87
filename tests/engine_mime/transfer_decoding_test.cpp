/*
 * Checks DecodeTransfer for base64, quoted-printable, uuencode and identity, on well-formed input
 * and on the damaged kinds that mail readers put up with. Table rows give an encoded string and
 * the exact bytes expected. Separate tests cover the output cap, which the return value reports,
 * and input long enough to be decoded in several pieces.
 */
#include "services/engine/mime/transfer_decoding.h"

#include <gtest/gtest.h>

#include "tests/engine_mime/mime_test_util.h"

namespace engine::mime {
namespace {

struct DecodeCase {
  const char* name;
  Encoding encoding;
  // Both strings hold raw bytes, so a decoded \xE9 is one Latin-1 byte and not UTF-8; decoding the
  // transfer encoding does not convert charsets.
  std::string encoded;
  std::string decoded;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesAsAReaderDoes) {
  const DecodeCase& c = GetParam();
  std::string out;
  // The cap of 1 MiB is far above these outputs, so the result must be true even for damaged
  // input: false reports a cut, not bad data.
  EXPECT_TRUE(DecodeTransfer(c.encoded, c.encoding, 1 << 20, out));
  EXPECT_EQ(out, c.decoded);
}

// A few rows by number: "SGVsbG8gV" is two full groups, "Hello ", and one letter with six bits,
// too few for a byte, so it gives nothing. The uuencoded line starts with %, code 37, and 37 - 32
// = 5 is its decoded length. A quoted-printable escape with wrong digits is kept as text, while
// one cut off by the end of the input is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    ::testing::Values(
        DecodeCase{"Base64Lines", Encoding::kBase64, "SGVs\r\nbG8g\r\nV29y\r\nbGQ=\r\n",
                   "Hello World"},
        DecodeCase{"Base64GroupsSplitAcrossLines", Encoding::kBase64, "SGVsb\nG8gV29\nybGQ=\n",
                   "Hello World"},
        // Every line padded on its own: decoding goes on after each padding.
        DecodeCase{"Base64PaddedPieces", Encoding::kBase64, "SGVsbG8=\nV29ybGQ=\n", "HelloWorld"},
        DecodeCase{"Base64UnpaddedTail", Encoding::kBase64, "SGVsbG8gV29ybGQ", "Hello World"},
        DecodeCase{"Base64UnpaddedTwoLetters", Encoding::kBase64, "VGFpbA", "Tail"},
        DecodeCase{"Base64StrayBytesSkipped", Encoding::kBase64, "SG\x01Vs*bG8 =", "Hello"},
        DecodeCase{"Base64LoneLetterGivesNothing", Encoding::kBase64, "SGVsbG8gV", "Hello "},
        DecodeCase{"Base64ExtraPaddingIgnored", Encoding::kBase64, "QQ====Qg==", "AB"},
        DecodeCase{"QuotedPrintable", Encoding::kQuotedPrintable,
                   "Caf=E9 =3D ok=\r\nsoft break\r\nnext", "Caf\xE9 = oksoft break\r\nnext"},
        DecodeCase{"QuotedPrintableBadEscapeKept", Encoding::kQuotedPrintable, "a=ZZb", "a=ZZb"},
        DecodeCase{"QuotedPrintableLowerCaseHex", Encoding::kQuotedPrintable, "caf=e9", "caf\xE9"},
        DecodeCase{"QuotedPrintableSoftBreakLf", Encoding::kQuotedPrintable, "a=\nb=\r\nc", "abc"},
        DecodeCase{"QuotedPrintableCrAloneKept", Encoding::kQuotedPrintable, "a=\rb", "a=\rb"},
        DecodeCase{"QuotedPrintableEscapeCutOffAtEnd", Encoding::kQuotedPrintable, "end=4", "end"},
        DecodeCase{"QuotedPrintableEqualsAtEnd", Encoding::kQuotedPrintable, "end=", "end"},
        DecodeCase{"Uuencode", Encoding::kUuencode, "begin 644 x.txt\n%2&5L;&\\*\n`\nend\n",
                   "Hello"},
        DecodeCase{"UuencodeWithoutBeginLine", Encoding::kUuencode, "%2&5L;&\\*\n", ""},
        DecodeCase{"Identity", Encoding::kIdentity, "as it is\r\n", "as it is\r\n"}),
    testing::CaseName());

struct CapCase {
  Encoding encoding;
  std::string encoded;  // decodes to "0123456789"
};

// Output of exactly the cap's size counts as complete; the result is false when a byte had to be
// left out. With a cap of 9, base64 stops before the byte held by its padded last group.
TEST(DecodeTransfer, StopsAtTheCapAndSaysSo) {
  const CapCase cases[] = {{Encoding::kBase64, "MDEyMzQ1Njc4OQ=="},
                           {Encoding::kQuotedPrintable, "01234=356789"},
                           {Encoding::kIdentity, "0123456789"}};
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.encoded);
    std::string exact;
    EXPECT_TRUE(DecodeTransfer(c.encoded, c.encoding, 10, exact));
    EXPECT_EQ(exact, "0123456789");
    std::string cut;
    EXPECT_FALSE(DecodeTransfer(c.encoded, c.encoding, 9, cut));
    EXPECT_EQ(cut, "012345678");
  }
}

TEST(DecodeTransfer, LargeQuotedPrintableCrossesChunks) {
  // Longer than the decoder's piece size, with an escape split at every possible place.
  std::string encoded, expected;
  // A line gives "ab", then =41 as "A", then a soft break that gives nothing. In all 160,000
  // encoded bytes become 60,000, well under the cap.
  for (int i = 0; i < 20000; ++i) {
    encoded += "ab=41=\r\n";
    expected += "abA";
  }
  std::string out;
  EXPECT_TRUE(DecodeTransfer(encoded, Encoding::kQuotedPrintable, 1 << 20, out));
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace engine::mime
