/*
 * Checks how raw header fields become readable UTF-8: unfolding, decoding of encoded words,
 * address lists and file name parameters. The table runs UnfoldHeader and then DecodeHeaderText,
 * with a fallback charset for bytes that stand outside encoded words. Other tests take
 * RewriteBase64Words alone and show, by calling GMime directly, which input needs that rewrite.
 */
#include "services/engine/mime/header_text.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "services/engine/mime/gmime_support.h"
#include "tests/engine_mime/mime_test_util.h"

namespace engine::mime {
namespace {

struct TextCase {
  const char* name;
  std::string raw;
  // Charset for raw 8-bit bytes; when it is empty, bytes that are valid UTF-8 still read as such.
  std::string fallback;
  std::string decoded;
};

class HeaderTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(HeaderTextTest, DecodesAsAReaderShowsIt) {
  const TextCase& c = GetParam();
  EXPECT_EQ(DecodeHeaderText(UnfoldHeader(c.raw), c.fallback), c.decoded);
}

// Blanks between two adjacent encoded words are dropped, so the blank in "Grüße aus" comes from
// inside the second word. Bytes of adjacent words in one charset must be joined before conversion:
// "w6nD" is C3 A9 C3 and "qQ==" is A9, which give "éé" only together.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderTextTest,
    ::testing::Values(
        TextCase{"Plain", " Hello world\r\n", "", "Hello world"},
        TextCase{"FoldKeepsItsBlank", " Hello\r\n world", "", "Hello world"},
        TextCase{"AdjacentPaddedBWords", "=?UTF-8?B?w6k=?= =?UTF-8?B?w6k=?=", "", "éé"},
        TextCase{"AdjacentWordsAcrossAFold",
                 "=?UTF-8?B?R3LDvMOfZQ==?=\r\n =?UTF-8?B?IGF1cw==?=", "", "Grüße aus"},
        TextCase{"CharacterSplitAcrossBWords", "=?UTF-8?B?w6nD?= =?UTF-8?B?qQ==?=", "", "éé"},
        TextCase{"CharacterSplitAcrossQWords", "=?UTF-8?Q?w=C3?= =?UTF-8?Q?=A9x?=", "", "wéx"},
        TextCase{"TwoCharsets", "=?ISO-8859-1?Q?caf=E9?= =?KOI8-R?B?8NLJ18XU?=", "", "caféПривет"},
        TextCase{"QUnderscoreIsBlank", "=?utf-8?q?a_b?= c", "", "a b c"},
        TextCase{"LowerCaseEncodingLetter", "=?utf-8?b?SGVsbG8=?=", "", "Hello"},
        TextCase{"LanguageAfterCharset", "=?utf-8*en?b?SGk=?=", "", "Hi"},
        TextCase{"TextAroundWords", "Re: =?UTF-8?Q?caf=C3=A9?= (2)", "", "Re: café (2)"},
        TextCase{"WordsWithoutBlankBetween", "=?UTF-8?Q?a?==?UTF-8?Q?b?=", "", "ab"},
        TextCase{"BrokenWordKeptLiterally", "=?UTF-8?X?abc?= and =?broken", "",
                 "=?UTF-8?X?abc?= and =?broken"},
        TextCase{"RawLatin1WithTheMessagesCharset", "Caf\xe9", "iso-8859-1", "Café"},
        TextCase{"RawUtf8", "Caf\xc3\xa9", "", "Café"},
        TextCase{"RawBytesBesideWords", "Caf\xe9 =?UTF-8?Q?=C3=A9?=", "windows-1252", "Café é"}),
    testing::CaseName());

// The charset and any language tag stay, while the payload is written anew: "w6k=" is C3 A9 and
// becomes "=C3=A9".
TEST(RewriteBase64Words, RewritesOnlyWellFormedBWords) {
  EXPECT_EQ(RewriteBase64Words("=?UTF-8?B?w6k=?= x =?UTF-8?Q?a?="),
            "=?UTF-8?Q?=C3=A9?= x =?UTF-8?Q?a?=");
  EXPECT_EQ(RewriteBase64Words("=?utf-8*en?b?SGk=?="), "=?utf-8*en?Q?Hi?=");
  // These must come back unchanged: a payload that is not base64, a word without its end, plain
  // text, and a word with an empty charset.
  for (const char* kept : {"=?UTF-8?B?not base64?=", "=?UTF-8?B?w6k", "no words", "=??B?QQ==?="})
    EXPECT_EQ(RewriteBase64Words(kept), kept);
}

// The library's own reading of the fixture's fields, to show that they need the rewrite.
TEST(HeaderText, LibraryAloneLosesTheSecondAdjacentWord) {
  // Has to come first, since the next call goes straight to GMime.
  EnsureMimeLibrary();
  // The caller owns the returned string, hence the GCharPtr.
  GCharPtr subject(g_mime_utils_header_decode_text(
      nullptr, "=?UTF-8?B?R3LDvMOfZQ==?= =?UTF-8?B?IGF1cyBNw7xuY2hlbg==?="));
  EXPECT_STREQ(subject.get(), "Grüße")
      << "the library now reads adjacent B words itself; RewriteBase64Words may go";
  EXPECT_EQ(DecodeHeaderText("=?UTF-8?B?R3LDvMOfZQ==?= =?UTF-8?B?IGF1cyBNw7xuY2hlbg==?=", ""),
            "Grüße aus München");
}

// A comma inside quotes does not end an address, and a group is flattened: its members are listed
// in order and the name "Team" is dropped. A bare address has an empty name.
TEST(ParseAddresses, ReadsNamesAndGroups) {
  const std::vector<Address> got = ParseAddresses(
      "=?UTF-8?B?SsO2cmc=?= =?UTF-8?B?IE3DvGxsZXI=?= <joerg@example.com>, \"Doe, Jane\" "
      "<jane@example.org>, Team: a@example.net, =?ISO-8859-1?Q?Andr=E9?= <b@example.net>;, "
      "bare@example.com",
      "");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Jörg Müller", "joerg@example.com"},
      {"Doe, Jane", "jane@example.org"},
      {"", "a@example.net"},
      {"André", "b@example.net"},
      {"", "bare@example.com"},
  };
  // Stops the test on a wrong count, as the loop indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].name, want[i].first);
    EXPECT_EQ(got[i].address, want[i].second);
  }
}

TEST(ParseAddresses, EightBitNameReadInTheFallbackCharset) {
  const std::vector<Address> got = ParseAddresses("Andr\xe9 <a@example.com>", "iso-8859-1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "André");
}

TEST(FileNameParameter, ReadsEveryForm) {
  const struct {
    std::string value;
    // Chooses the parameter: true reads "filename" of a disposition, false reads "name" of a
    // content type.
    bool disposition;
    std::string name;
  } cases[] = {
      {"attachment; filename=\"=?UTF-8?B?UmVjaG51bmc=?= =?UTF-8?B?IE3DpHJ6LnBkZg==?=\"", true,
       "Rechnung März.pdf"},
      {"application/pdf; name==?UTF-8?B?UmVjaG51bmc=?= =?UTF-8?B?IE3DpHJ6LnBkZg==?=", false,
       "Rechnung März.pdf"},
      {"attachment; filename*=utf-8''caf%C3%A9.txt", true, "café.txt"},
      {"attachment; filename*0=\"long\"; filename*1=\"name.txt\"", true, "longname.txt"},
      {"inline", true, ""},
  };
  // The numbered pieces "long" and "name.txt" are joined without a blank, and a value without the
  // parameter gives an empty name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FileNameParameter(c.value, c.disposition, ""), c.name);
  }
}

}  // namespace
}  // namespace engine::mime
