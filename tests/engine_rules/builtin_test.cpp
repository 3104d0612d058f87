// The built-in tests, each on messages where it must and must not fire, and the field readers
// they rest on.
#include <gtest/gtest.h>

#include <functional>

#include "services/engine/rules/builtin_tests.h"
#include "services/engine/rules/mail_fields.h"
#include "tests/engine_rules/rules_support.h"

namespace as::engine::rules {
namespace {

using test::CompileText;
using test::Fired;

struct BuiltinCase {
  // Shown when a case fails; the part before the colon names the test it covers.
  const char* label;
  const char* target;  // the rule's target line
  const char* test;    // its test line
  // Changes a fresh Base() message into the one this case needs; an empty function keeps Base() as
  // it is.
  std::function<void(ScanInput&)> build;
  bool fires;
};

// Received stamp of the receiving server: Mon, 13 May 2002 04:46:12 +0100.
constexpr const char* kReceived =
    "from relay.example.net by mx.example.org; Mon, 13 May 2002 04:46:12 +0100";

// An ordinary message in which the rows change one or two things. Its Date is 03:40 UTC and its
// Received stamp 03:46:12 UTC, so by default the two agree to within minutes.
ScanInput Base() {
  ScanInput in;
  in.headers = {{"Received", kReceived},
                {"From", "Ann Smith <ann@mail.example.com>"},
                {"To", "bob@example.org"},
                {"Subject", "Lunch on Friday"},
                {"Date", "Mon, 13 May 2002 05:40:00 +0200"},
                {"Message-ID", "<1234@mail.example.com>"}};
  // Six words, which the word_count rows rely on: max=10 and min=6 max=6 fire, max=3 and min=7 do
  // not. Changing this text changes those results, and those of the uppercase and image_only rows
  // that use it.
  in.body_text = "Shall we meet at noon? Bob";
  return in;
}

// Replaces the value of the first field with this name, in any letter case, and keeps its place;
// if there is none, the field is added at the end. The cases pass string literals, which last for
// the whole run, so it does not matter whether a field keeps a view or a copy.
void SetHeader(ScanInput& in, std::string_view name, std::string_view value) {
  for (HeaderField& f : in.headers) {
    if (EqualsNoCase(f.name, name)) {
      f.value = value;
      return;
    }
  }
  in.headers.push_back({name, value});
}

// Removes all fields with the name, so the header is truly absent and not merely empty; the tests
// tell these two apart.
void DropHeader(ScanInput& in, std::string_view name) {
  std::erase_if(in.headers, [&](const HeaderField& f) { return EqualsNoCase(f.name, name); });
}

// Firing and quiet cases for the tests, close to their thresholds where they have one. "FREE MONEY
// FOR YOU now" has 15 capitals among 18 letters, 0.83, and passes min=0.8; "FREE CASH" is all
// capitals but has 8 letters, fewer than the 10 asked for. The Date of 14 May 09:00 +0100 lies
// about 28 hours after the Received stamp, more than the 12 allowed, and that of 10 May about
// three days before it, within the 7.
const BuiltinCase kCases[] = {
    {"missing: present", "header Date", "missing", [](ScanInput&) {}, false},
    {"missing: absent", "header Date", "missing", [](ScanInput& in) { DropHeader(in, "date"); },
     true},
    {"blank: spaces only", "header Subject", "blank",
     [](ScanInput& in) { SetHeader(in, "Subject", "  \t "); }, true},
    {"blank: text", "header Subject", "blank", [](ScanInput&) {}, false},
    {"blank: absent is not blank", "header Subject", "blank",
     [](ScanInput& in) { DropHeader(in, "Subject"); }, false},

    {"uppercase: shouted subject", "header Subject", "uppercase_ratio min=0.8 letters=10",
     [](ScanInput& in) { SetHeader(in, "Subject", "FREE MONEY FOR YOU now"); }, true},
    {"uppercase: too few letters", "header Subject", "uppercase_ratio min=0.8 letters=10",
     [](ScanInput& in) { SetHeader(in, "Subject", "FREE CASH"); }, false},
    {"uppercase: mixed body", "body", "uppercase_ratio min=0.5 letters=10", [](ScanInput&) {},
     false},
    {"uppercase: shouted body", "body", "uppercase_ratio min=0.5 letters=10",
     [](ScanInput& in) { in.body_text = "ACT NOW AND GET RICH, friend"; }, true},

    {"exclamations: enough", "header Subject", "exclamations min=3",
     [](ScanInput& in) { SetHeader(in, "Subject", "Win! Now! Today!"); }, true},
    {"exclamations: too few", "body", "exclamations min=3",
     [](ScanInput& in) { in.body_text = "Hi! Bye!"; }, false},

    {"date_invalid: valid", "header Date", "date_invalid", [](ScanInput&) {}, false},
    {"date_invalid: no zone", "header Date", "date_invalid",
     [](ScanInput& in) { SetHeader(in, "Date", "Mon, 28 Jul 1980 14:01:35"); }, true},
    {"date_invalid: wrong weekday", "header Date", "date_invalid",
     [](ScanInput& in) { SetHeader(in, "Date", "Tue, 13 May 2002 05:40:00 +0200"); }, true},
    {"date_invalid: absent is not invalid", "header Date", "date_invalid",
     [](ScanInput& in) { DropHeader(in, "Date"); }, false},

    {"date_future: a day ahead", "header Date", "date_future hours=12",
     [](ScanInput& in) { SetHeader(in, "Date", "Tue, 14 May 2002 09:00:00 +0100"); }, true},
    {"date_future: zones taken into account", "header Date", "date_future hours=1",
     [](ScanInput& in) { SetHeader(in, "Date", "Mon, 13 May 2002 05:40:00 +0200"); }, false},
    {"date_future: no Received to compare with", "header Date", "date_future hours=1",
     [](ScanInput& in) {
       // The date is a year ahead of the usual stamp, but without Received there is no time to
       // compare it with, so the test stays quiet.
       DropHeader(in, "Received");
       SetHeader(in, "Date", "Wed, 14 May 2003 09:00:00 +0100");
     },
     false},
    {"date_past: a year behind", "header Date", "date_past days=7",
     [](ScanInput& in) { SetHeader(in, "Date", "Sun, 13 May 2001 04:00:00 +0100"); }, true},
    {"date_past: within the days", "header Date", "date_past days=7",
     [](ScanInput& in) { SetHeader(in, "Date", "Fri, 10 May 2002 04:00:00 +0100"); }, false},

    {"name_domain_mismatch: name cites another domain", "header From", "name_domain_mismatch",
     [](ScanInput& in) {
       // The display name cites bank.example.com and the address is at other.example.net; neither
       // is a subdomain of the other. In the next row example.com and mail.example.com are
       // related, so that one does not fire.
       SetHeader(in, "From", "\"service@bank.example.com\" <x@other.example.net>");
     },
     true},
    {"name_domain_mismatch: subdomain is related", "header From", "name_domain_mismatch",
     [](ScanInput& in) { SetHeader(in, "From", "News from example.com <n@mail.example.com>"); },
     false},
    {"name_domain_mismatch: initials are no domain", "header From", "name_domain_mismatch",
     [](ScanInput& in) { SetHeader(in, "From", "J.R. Smith <j@other.example>"); }, false},

    {"from_domain_differs: reply elsewhere", "header Reply-To", "from_domain_differs",
     [](ScanInput& in) { SetHeader(in, "Reply-To", "x@elsewhere.example"); }, true},
    {"from_domain_differs: same organisation", "header Reply-To", "from_domain_differs",
     [](ScanInput& in) { SetHeader(in, "Reply-To", "Ann <ann@example.com>"); }, false},

    {"same_as_from: To is the sender", "header To", "same_as_from",
     [](ScanInput& in) { SetHeader(in, "To", "ANN@mail.example.com"); }, true},
    {"same_as_from: To differs", "header To", "same_as_from", [](ScanInput&) {}, false},

    {"names_recipient: subject greets the mailbox", "header Subject", "names_recipient",
     [](ScanInput& in) { SetHeader(in, "Subject", "bob, your prize awaits"); }, true},
    {"names_recipient: inside a list tag", "header Subject", "names_recipient",
     [](ScanInput& in) { SetHeader(in, "Subject", "[bob] weekly digest"); }, false},
    {"names_recipient: part of a word", "header Subject", "names_recipient",
     [](ScanInput& in) { SetHeader(in, "Subject", "bobsleigh results"); }, false},

    {"message_id_invalid: valid", "header Message-ID", "message_id_invalid", [](ScanInput&) {},
     false},
    {"message_id_invalid: no brackets", "header Message-ID", "message_id_invalid",
     [](ScanInput& in) { SetHeader(in, "Message-ID", "1234@mail.example.com"); }, true},
    {"message_id_invalid: no right side", "header Message-ID", "message_id_invalid",
     [](ScanInput& in) { SetHeader(in, "Message-ID", "<1234@>"); }, true},

    {"word_count: short", "body", "word_count max=10", [](ScanInput&) {}, true},
    {"word_count: longer", "body", "word_count max=3", [](ScanInput&) {}, false},
    {"word_count: at least", "body", "word_count min=7", [](ScanInput&) {}, false},
    {"word_count: between", "body", "word_count min=6 max=6", [](ScanInput&) {}, true},

    {"image_only: picture part", "message", "image_only max_words=10",
     [](ScanInput& in) {
       // No words and one image part: the picture is known from the facts, without any HTML.
       in.body_text = "";
       in.facts.image_parts = 1;
     },
     true},
    {"image_only: picture in HTML", "message", "image_only max_words=10",
     [](ScanInput& in) {
       // One word, under the limit of 10. The picture is known from the tag in the HTML, whose
       // name may be in capitals, while the count of image parts is left alone.
       in.body_text = "Click";
       in.html = "<a href=x><IMG src=\"http://a.example/b.gif\"></a>";
     },
     true},
    {"image_only: picture with text", "message", "image_only max_words=3",
     [](ScanInput& in) { in.facts.image_parts = 1; }, false},
    {"image_only: an <imgx> tag is no image", "message", "image_only max_words=10",
     [](ScanInput& in) { in.html = "<imgx>"; }, false},

    {"html_only: without plain text", "message", "html_only",
     [](ScanInput& in) { in.facts.html_parts = 1; }, true},
    {"html_only: with plain text", "message", "html_only",
     [](ScanInput& in) {
       // The same HTML part as in the row above; the text part beside it is what keeps the test
       // from firing.
       in.facts.html_parts = 1;
       in.facts.text_parts = 1;
     },
     false},

    {"html_text_ratio: markup heavy", "message", "html_text_ratio max=0.1 min_html=100",
     [](ScanInput& in) {
       // 100 / 5000 = 0.02, under the maximum of 0.1, and 5000 bytes are more than the 100
       // required.
       in.facts.html_bytes = 5000;
       in.facts.html_text_bytes = 100;
     },
     true},
    {"html_text_ratio: small HTML", "message", "html_text_ratio max=0.1 min_html=100",
     [](ScanInput& in) {
       // The ratio, 1 / 90, is low enough, but 90 bytes are fewer than min_html, so size alone
       // keeps this quiet.
       in.facts.html_bytes = 90;
       in.facts.html_text_bytes = 1;
     },
     false},

    {"url_count: enough", "message", "url_count min=2",
     [](ScanInput& in) {
       // Two URLs on one host count as two here; url_hosts below counts hosts instead.
       in.urls = {"http://a.example/", "http://a.example/b"};
     },
     true},
    {"url_count: too few", "message", "url_count min=3",
     [](ScanInput& in) {
       in.urls = {"http://a.example/", "http://a.example/b"};
     },
     false},
    {"url_hosts: same host twice", "message", "url_hosts min=2",
     [](ScanInput& in) {
       // Both reduce to a.example once letter case, user and port are gone, so there is one host
       // where two are required.
       in.urls = {"http://A.example/", "https://u@a.example:81/b"};
     },
     false},
    {"url_hosts: two hosts", "message", "url_hosts min=2",
     [](ScanInput& in) {
       in.urls = {"http://a.example/", "www.b.example/c"};
     },
     true},
};

// Wraps a row's target and test line in a minimal rule named T, compiles it, scans the changed
// message and asks whether T fired. So the rows also go through the rule compiler and the scan,
// not just the test function.
TEST(BuiltinTests, EachTestFiresWhereItShouldAndOnlyThere) {
  for (const BuiltinCase& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string text = std::string("rule T\n target ") + c.target + "\n test " + c.test +
                             "\n score 1\n describe d\n";
    const auto set = CompileText(text);
    // Stops the whole table at the first rule that does not compile, since there would be no set
    // to scan with.
    ASSERT_TRUE(set);
    // Built anew for each case because build changes it; a shared message would carry one row's
    // changes into the next.
    ScanInput in = Base();
    c.build(in);
    EXPECT_EQ(Fired(set->Scan(in), "T"), c.fires);
  }
}

// The counts the uppercase, exclamation and word-count tests read, at the edges of a word.
TEST(BuiltinTests, CountsLettersCapitalsExclamationsAndWords) {
  const struct {
    const char* label;
    std::string_view text;
    TextCounts counts;  // letters, upper, exclamations, words
  } cases[] = {
      {"empty", "", {0, 0, 0, 0}},
      {"one letter", "a", {1, 0, 0, 1}},
      {"word at both ends", "Buy NOW!", {6, 4, 1, 2}},
      {"leading and trailing separators", "  hi  !! ", {2, 0, 2, 1}},
      {"digits join a word, punctuation splits it", "win 100x-now", {7, 0, 0, 3}},
      {"bytes above 0x7F are word bytes, not letters", "caf\xC3\xA9 ok", {5, 0, 0, 2}},
      {"brackets next to the letter ranges", "@[`{Z", {1, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const TextCounts got = CountText(c.text);
    EXPECT_EQ(got.letters, c.counts.letters);
    EXPECT_EQ(got.upper, c.counts.upper);
    EXPECT_EQ(got.exclamations, c.counts.exclamations);
    EXPECT_EQ(got.words, c.counts.words);
  }
  // A long text counts the same as the sum of its parts.
  std::string long_text;
  // Nine bytes a thousand times over, long enough to show a miscount where a counter works through
  // the text in blocks. One copy has 6 letters, 4 capitals, 1 exclamation mark and 2 words, which
  // gives the totals below.
  for (int i = 0; i < 1000; ++i) long_text += "Buy NOW! ";
  const TextCounts got = CountText(long_text);
  EXPECT_EQ(got.letters, 6000u);
  EXPECT_EQ(got.upper, 4000u);
  EXPECT_EQ(got.exclamations, 1000u);
  EXPECT_EQ(got.words, 2000u);
}

// The rows with 1021261572 write the same instant, 13 May 2002 03:46:12 UTC, in different ways:
// 04:46:12 +0100, 23:46:12 EDT on the day before, and so on. Weekday and seconds may be left out,
// but a weekday that is given must fit the date.
TEST(MailFields, ParsesDatesAsTheStandardWritesThem) {
  struct Case {
    const char* text;
    // Seconds since 1970 in UTC. The optional keeps a date that cannot be read apart from the
    // valid result 0 in the first rows.
    std::optional<std::int64_t> utc;
  } cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 +0000", 0},
      {"1 Jan 1970 01:00 +0100", 0},
      {"Mon, 13 May 2002 04:46:12 +0100", 1021261572},
      {"Mon, 13 May 2002 04:46:12 +0100 (BST)", 1021261572},
      {"Mon,13 May 2002 03:46:12 GMT", 1021261572},
      {"Sun, 12 May 2002 23:46:12 EDT", 1021261572},
      {"Mon, 13 May 02 03:46:12 UT", 1021261572},  // obsolete two-digit year
      {"Mon 13 May 2002 03:46:12 z", 1021261572},  // military zone, comma left out
      {"Sat, 29 Feb 2020 12:00:00 +0000", 1582977600},
      {"Mon, 28 Jul 1980 14:01:35", std::nullopt},        // no zone
      {"Tue, 13 May 2002 04:46:12 +0100", std::nullopt},  // weekday disagrees
      {"Sat, 29 Feb 2019 12:00:00 +0000", std::nullopt},  // no such day
      {"Mon, 13 Foo 2002 04:46:12 +0100", std::nullopt},
      {"Mon, 13 May 2002 24:00:00 +0100", std::nullopt},
      {"Mon, 13 May 2002 04:46:12 +0199", std::nullopt},
      {"Mon, 13 May 2002 04:46:12 +0100 trailing", std::nullopt},
      {"13/05/2002", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseMailDate(c.text), c.utc);
  }
  // A Received field has its date after the semicolon; without one there is no result.
  EXPECT_EQ(ParseReceivedDate(kReceived), 1021261572);
  EXPECT_EQ(ParseReceivedDate("from a by b"), std::nullopt);
}

// The display name may come from quotes, from plain words before the brackets or from a comment
// after the address, and is empty when there is none.
TEST(MailFields, ReadsMailboxesDomainsAndHosts) {
  struct Box {
    const char* field;
    const char* display;
    const char* address;
  } boxes[] = {
      {"\"Smith, Ann\" <ann@example.com>", "Smith, Ann", "ann@example.com"},
      {"Ann <ann@example.com>", "Ann", "ann@example.com"},
      {"ann@example.com (Ann Smith)", "Ann Smith", "ann@example.com"},
      {"  ann@example.com  ", "", "ann@example.com"},
      {"<ann@example.com>", "", "ann@example.com"},
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.field);
    const Mailbox box = ParseMailbox(b.field);
    EXPECT_EQ(box.display, b.display);
    EXPECT_EQ(box.address, b.address);
  }
  // The domain comes back in lower case without its final dot, so that later comparisons can be
  // exact.
  EXPECT_EQ(DomainOf("Ann@Mail.Example.COM."), "mail.example.com");
  EXPECT_EQ(DomainOf("no-domain"), "");
  EXPECT_TRUE(DomainsRelated("mail.example.com", "example.com"));
  // Relation goes by whole labels: badexample.com ends with the letters of example.com, but no dot
  // stands before them.
  EXPECT_FALSE(DomainsRelated("badexample.com", "example.com"));
  // Two empty domains are not related, so two addresses without a domain do not pass as the same
  // organisation.
  EXPECT_FALSE(DomainsRelated("", ""));
  EXPECT_EQ(UrlHost("HTTP://user:pw@Host.Example:8080/path?q"), "host.example");
  EXPECT_EQ(UrlHost("www.example.org/x"), "www.example.org");
  EXPECT_EQ(UrlHost("http://[::1]:80/"), "[::1]");
  // Spaces around the brackets are allowed, a space inside them is not.
  EXPECT_TRUE(ValidMessageId(" <a.b@c> "));
  EXPECT_FALSE(ValidMessageId("<a b@c>"));
}

}  // namespace
}  // namespace as::engine::rules
