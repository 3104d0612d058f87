// Address extraction from header text, the To line of the raw header block, and the
// normalisation of training tokens.
#include <string>
#include <string_view>
#include <vector>

#include "mailtext_fixture.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/mailtext/addresses.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/object.h"

namespace {

using mailtext_test::Entries;
using mailtext_test::ExactWide;
using StringList = as::records::StringVector;

class Addresses : public mailtext_test::MailtextTest {};

TEST_F(Addresses, ParseFindsEachAddressOnceInTextOrderAndCase) {
  // Must be at least kMaxAddressLength long: the expected result is cut from the local part alone
  // and so ends before the @.
  const std::u16string long_local(300, u'x');
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<std::u16string> expected;
  };
  const Case cases[] = {
      {"name and brackets, then a quoted address repeated in brackets",
       u"John Smith <John.Smith@Example.com>, \"mary@example.org\" <mary@example.org>",
       {u"John.Smith@Example.com", u"mary@example.org"}},
      {"separators without blanks",
       u"a@b.com;c-d@e.co.uk,f_g%h+i@j.museum",
       {u"a@b.com", u"c-d@e.co.uk", u"f_g%h+i@j.museum"}},
      {"upper and lower case letters match alike",
       u"ALICE@EXAMPLE.NET bob@example.net",
       {u"ALICE@EXAMPLE.NET", u"bob@example.net"}},
      {"last label of one letter", u"user@example.c", {}},
      {"digit in the last label", u"user@example.c0m user@host.co1", {}},
      {"no domain dot", u"user@localhost", {}},
      {"only a quoted address", u"\"solo@example.com\"", {}},
      {"address glued to a word is cut at the boundary",
       u"mailto:x@example.com>",
       {u"x@example.com"}},
      {"text outside the basic plane around it",
       u"\U0001F600 <emoji@example.com> \U0001F600",
       {u"emoji@example.com"}},
      {"folded field", u"a@example.com,\r\n\tb@example.com", {u"a@example.com", u"b@example.com"}},
      // Letters of every script are word characters, on every build: an address glued to
      // one is part of a word, not an address.
      {"a letter of another script in the local part", u"j\u00f6rg@example.de", {}},
      {"a letter of another script right after the domain", u"user@example.com\u00e9", {}},
      {"text of another script glued to the address", u"\u8054\u7cfbinfo@example.com", {}},
      {"a combining mark after the domain", u"user@example.com\u0301", {}},
      {"punctuation and blanks of other scripts set the address apart",
       u"\u00ab<a@example.com>\u00bb\u3000b@example.com\u3002",
       {u"a@example.com", u"b@example.com"}},
      // Ignoring case folds ASCII only: the Kelvin sign is no 'k' of the last label.
      {"a letter that folds to ASCII elsewhere", u"a@example.co\u212A", {}},
      {"longer than the copy buffer is cut",
       long_local + u"@example.com",
       {long_local.substr(0, antispam_impl::kMaxAddressLength)}},
      {"empty", u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringList list;
    const auto text = ExactWide(c.text);
    // The return value says whether this text yielded an address, so it must agree with the
    // expected list being empty or not.
    EXPECT_EQ(antispam_impl::ParseAddressesToList(host_.Root(), text.get(), list),
              !c.expected.empty());
    EXPECT_EQ(Entries(list), c.expected);
  }
  // Finding nothing is an ordinary outcome and leaves no trace, nor does cutting an overlong
  // address.
  EXPECT_TRUE(TraceTexts().empty());
}

TEST_F(Addresses, ParseAppendsToWhatTheListHoldsAndLeavesItAloneWhenNothingIsFound) {
  StringList list;
  ASSERT_EQ(list.Append(u"kept@example.com"), 0);

  // Null text counts as text without addresses.
  EXPECT_FALSE(antispam_impl::ParseAddressesToList(host_.Root(), nullptr, list));
  const auto none = ExactWide(u"nobody here");
  EXPECT_FALSE(antispam_impl::ParseAddressesToList(host_.Root(), none.get(), list));
  EXPECT_EQ(Entries(list), std::vector<std::u16string>{u"kept@example.com"});

  const auto cc = ExactWide(u"Cc: <two@example.com>");
  // The answer is about the new text only, and the new address goes behind the one already held.
  EXPECT_TRUE(antispam_impl::ParseAddressesToList(host_.Root(), cc.get(), list));
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"kept@example.com", u"two@example.com"}));
}

TEST_F(Addresses, ParseStopsAtTheCapOfAddressesPerText) {
  std::u16string text;
  // The <= writes one address more than the cap. They are all equal and still count one by one, so
  // repeats within a text are kept.
  for (size_t i = 0; i <= antispam_impl::kMaxAddressesPerText; ++i) text += u"a@b.com,";
  StringList list;
  const auto exact = ExactWide(text);
  // Reaching the cap is no failure: the call answers true with what it has collected.
  EXPECT_TRUE(antispam_impl::ParseAddressesToList(host_.Root(), exact.get(), list));
  EXPECT_EQ(list.Count(), antispam_impl::kMaxAddressesPerText);
}

// Supplies an object that carries the raw header block as a property. An object of class
// IID_LOCKOBJ is enough, since the function under test is handed nothing but the object and reads
// its headers from it.
class ToLine : public mailtext_test::MailtextTest {
 protected:
  void SetUp() override {
    MailtextTest::SetUp();
    ASSERT_EQ(sys_->CreateObjectQuick(host_.Root(), &message_, ts::IID_LOCKOBJ, 0, 0), 0);
  }
  void TearDown() override {
    // The object belongs to the host, so it is closed before the base fixture's own teardown.
    sys_->CloseObject(message_);
    MailtextTest::TearDown();
  }

  // Can be set here because the base class, with host_ in it, is constructed before the members of
  // this one.
  const tHostServices* sys_ = host_.Root()->sys;
  hOBJECT message_ = nullptr;
};

TEST_F(ToLine, IsCutFromTheHeaderBlockUpToItsLineEnd) {
  struct Case {
    const char* name;
    const char* headers;
    const char16_t* expected;  // null: not found, the output stays as it was
  };
  // The field is found between two line ends: one in front of "To:", which rules out Reply-To and
  // a To on the very first line, and one behind it, which rules out a last line that just stops.
  // The name stays in the result, so "To:" without a value gives "To:". A folded field is cut at
  // its first line end, and the addresses on the continuation lines are not in the result.
  const Case cases[] = {
      {"between other fields", "From: a@b.com\r\nTo: Bob <bob@example.com>\r\nSubject: x\r\n",
       u"To: Bob <bob@example.com>"},
      {"folded: the first line only", "From: a\r\nTo: one@example.com,\r\n two@example.com\r\n",
       u"To: one@example.com,"},
      {"empty value", "From: a\r\nTo:\r\n\r\n", u"To:"},
      {"header name in another case", "From: a\r\nTO: up@example.com\r\n", u"TO: up@example.com"},
      {"Reply-To is not To", "Reply-To: r@example.com\r\nTo: t@example.com\r\n",
       u"To: t@example.com"},
      {"To on the first line", "To: first@example.com\r\nFrom: a\r\n", nullptr},
      {"To line without line end", "From: a\r\nTo: last@example.com", nullptr},
      {"no To line", "From: a\r\nCc: c@example.com\r\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One object serves all rows; each call replaces the headers of the row before.
    ASSERT_EQ(sys_->SetString(message_, nullptr, ts::pgMESSAGE_HEADERS, c.headers, 0, ts::cpAnsi),
              0);
    as::HostString out;
    // A known text in the output tells "left alone" from "cleared" when the line is not found.
    ASSERT_EQ(as::StrAssign(out, u"before"), 0);
    EXPECT_EQ(antispam_impl::GetFieldToFromHeaders(message_, out), c.expected != nullptr);
    EXPECT_EQ(out.view(), c.expected ? c.expected : u"before");
  }
}

TEST_F(ToLine, IsNotFoundWithoutAHeaderBlock) {
  as::HostString out;
  // The fresh object has never been given the headers property; the next call has no object at
  // all. Both count as not found.
  EXPECT_FALSE(antispam_impl::GetFieldToFromHeaders(message_, out));
  EXPECT_FALSE(antispam_impl::GetFieldToFromHeaders(nullptr, out));
  EXPECT_TRUE(out.empty());
}

TEST(AddressTokens, BecomeTheBareAddressUpperCased) {
  struct Case {
    const char* token;
    const char* extracted;   // ExtractAddressFromToken
    const char* normalised;  // and trimmed of delimiters, as training stores it
  };
  const Case cases[] = {
      {"John Smith <SMTP:john@example.com>", "JOHN@EXAMPLE.COM", "JOHN@EXAMPLE.COM"},
      {"SMTP:john@example.com", "JOHN@EXAMPLE.COM", "JOHN@EXAMPLE.COM"},
      {"john@example.com", "JOHN@EXAMPLE.COM", "JOHN@EXAMPLE.COM"},
      {"  <john@example.com>  ", "JOHN@EXAMPLE.COM", "JOHN@EXAMPLE.COM"},
      {" John <smtp:john@example.com>", "JOHN@EXAMPLE.COM", "JOHN@EXAMPLE.COM"},
      {" \"john@example.com\"\r\n", " \"JOHN@EXAMPLE.COM\"\r\n", "JOHN@EXAMPLE.COM"},
      {"a <b> <c@example.com>", "C@EXAMPLE.COM", "C@EXAMPLE.COM"},
      {"J\xc3\xb6rg <j\xc3\xb6rg@example.de>", "J\xc3\xb6RG@EXAMPLE.DE", "J\xc3\xb6RG@EXAMPLE.DE"},
      {":/O=Org/OU=Site/CN=Recipients/CN=user", "EX:/O=ORG/OU=SITE/CN=RECIPIENTS/CN=USER",
       "EX:/O=ORG/OU=SITE/CN=RECIPIENTS/CN=USER"},
      {":", "", ""},
      {" : ", " : ", ":"},
      {"", "", ""},
      {"<>", "", ""},
      {">", "", ""},
      {"SMTP:", "", ""},
      {" SMTP:a@b.com", "A@B.COM", "A@B.COM"},
      {"< smtp:a@b.com>", "A@B.COM", "A@B.COM"},
      // "SMTP:" in a display name, before the brackets or after them, is text.
      {"smtp: <xxxxx@gmail.com>", "XXXXX@GMAIL.COM", "XXXXX@GMAIL.COM"},
      {"SMTP:<a@b.com>", "A@B.COM", "A@B.COM"},
      {"\"SMTP: desk\" <desk@example.com>", "DESK@EXAMPLE.COM", "DESK@EXAMPLE.COM"},
      {"<ab>SMTP:", "AB", "AB"},
      {"a>x SMTP:", "A", "A"},
      {"<SMT>P:x", "SMT", "SMT"},
      {" ; ", " ; ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(antispam_impl::ExtractAddressFromToken(c.token), c.extracted);
    // Differs from the extraction in the rows where quotes, blanks or separators surround the
    // address: extraction keeps those when there are no brackets, and normalising trims them from
    // both ends.
    EXPECT_EQ(antispam_impl::NormaliseAddressToken(c.token), c.normalised);
  }
}

TEST(AddressLists, AreCutAtSeparatorsOutsideQuotesCommentsAndBrackets) {
  struct Case {
    const char* text;
    // Pieces of the text exactly as written: blanks after a separator stay, since trimming is left
    // to NormaliseAddressToken().
    std::vector<std::string_view> tokens;
  };
  // There is one token more than there are cuts, so an empty text gives one empty token and ";,"
  // gives three. Comments nest: in "(Smith, (Jr.) John)" the first ")" closes just the inner one.
  // A backslash keeps the next quote from closing the string, and as the last character it has
  // nothing to protect. An opening mark that is never closed protects nothing: the comma after
  // "\"broken" cuts.
  const Case cases[] = {
      {"", {""}},
      {"a@x.com", {"a@x.com"}},
      {"a@x.com, b@y.com;c@z.com", {"a@x.com", " b@y.com", "c@z.com"}},
      {"John <j@x.com>, Mary <m@y.com>", {"John <j@x.com>", " Mary <m@y.com>"}},
      {"\"Smith, John\" <j@x.com>; m@y.com", {"\"Smith, John\" <j@x.com>", " m@y.com"}},
      {"\"say \\\"a, b\\\"\" <q@x.com>, r@y.com", {"\"say \\\"a, b\\\"\" <q@x.com>", " r@y.com"}},
      {"j@x.com (Smith, (Jr.) John), m@y.com", {"j@x.com (Smith, (Jr.) John)", " m@y.com"}},
      {"<\"a,b\"@x.com>, c@y.com", {"<\"a,b\"@x.com>", " c@y.com"}},
      {"Undisclosed recipients:;", {"Undisclosed recipients:", ""}},
      {";,", {"", "", ""}},
      // What never closes is plain text, cut at every separator from where it began.
      {"a@x.com, \"broken, b@y.com", {"a@x.com", " \"broken", " b@y.com"}},
      {"(open, a@x.com; b@y.com", {"(open", " a@x.com", " b@y.com"}},
      {"<a@x.com, b@y.com", {"<a@x.com", " b@y.com"}},
      {"\"a\\", {"\"a\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(antispam_impl::SplitAddressList(c.text), c.tokens);
  }
}

TEST(AddressLists, HoldAddressesAndDirectoryNamesOnly) {
  // An @ anywhere is enough, even alone, as is "EX:" with something behind it.
  for (const char* kept : {"A@B.COM", "@", "EX:/O=ORG/CN=U", "J\xc3\xb6RG@EXAMPLE.DE"}) {
    EXPECT_TRUE(antispam_impl::IsTrainableAddress(kept)) << kept;
  }
  // Takes normalised text: ":/O=ORG" is refused here because normalising would already have turned
  // its colon into "EX:".
  for (const char* dropped : {"", "UNDISCLOSED RECIPIENTS:", "JOHN SMITH", "EX:", ":/O=ORG"}) {
    EXPECT_FALSE(antispam_impl::IsTrainableAddress(dropped)) << dropped;
  }
}

}  // namespace
