// The local-database id header: its value as a number, and the round trip through a message.
#include <string>

#include "host/base/unicode.h"
#include "marking_fixture.h"
#include "plugin/legacy/Mail/Filters/Antispam/local_database_id.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace marking_test {
namespace {

using LocalDatabaseId = MarkingTest;
using antispam_impl::ParseLocalDatabaseId;
using antispam_impl::TryGetLocalDatabaseId;
using antispam_impl::WriteLocalDatabaseId;

// This value has two roles in the tests: it is a valid id, also reached by parsing "-1", and it is
// what the id is set to when a message yields none. Only the result code tells the two apart.
constexpr tQWORD kAllOnes = ~tQWORD{0};

// Needs no host, hence a plain TEST. It has a suite name of its own because gtest does not allow
// TEST and TEST_F in one suite.
TEST(LocalDatabaseIdValue, SignAndDigitsOnly) {
  struct Case {
    std::u16string text;
    bool valid;
    tQWORD id = 0;
  };
  // A minus sign negates modulo 2^64, so "-1" gives all ones and "-18446744073709551615" gives 1.
  // The largest magnitude accepted is 2^64 - 1; one more is refused, with as many digits. Length
  // alone must not decide: 100000 zeros before a 7 are still 7.
  const Case cases[] = {
      {u"12345", true, 12345},
      {u"+12345", true, 12345},
      {u"0", true, 0},
      {u"-0", true, 0},
      {u"-1", true, kAllOnes},
      {u"-12345", true, 0 - tQWORD{12345}},
      {u"18446744073709551615", true, kAllOnes},
      {u"-18446744073709551615", true, 1},
      {u"0000000000000000000000000000000000012", true, 12},
      {u"18446744073709551616", false},
      {u"99999999999999999999", false},
      {u"100000000000000000000", false},
      {u"", false},
      {u"+", false},
      {u"-", false},
      {u"12a", false},
      {u"a12", false},
      {u" 12", false},
      {u"12 ", false},
      {u"+-1", false},
      {u"--1", false},
      {u"-+1", false},
      {u"1.5", false},
      {u"0x10", false},
      {u"1,000", false},
      {u"\uff11\uff12", false},  // full-width digits
      {std::u16string(100000, u'0') + u"7", true, 7},
      {std::u16string(100000, u'9'), false},
  };
  for (const Case& c : cases) {
    // Long texts get a fixed label so that a failure message stays readable. Narrowing the
    // characters affects only this label, not the text that is parsed.
    SCOPED_TRACE(c.text.size() > 40 ? "long value" : std::string(c.text.begin(), c.text.end()));
    // A marker value, to show that a refused text leaves the caller's id untouched.
    tQWORD id = 0xABCD;
    EXPECT_EQ(ParseLocalDatabaseId(c.text, id), c.valid);
    EXPECT_EQ(id, c.valid ? c.id : 0xABCD);
  }
}

TEST_F(LocalDatabaseId, RoundTripThroughTheMessage) {
  // The ids with the top bit set would come back wrong if either direction went through a signed
  // number. 2^63, for one, must be written as 9223372036854775808, without a sign.
  const tQWORD ids[] = {0, 1, 12345, tQWORD{1} << 63, kAllOnes};
  for (const tQWORD written : ids) {
    SCOPED_TRACE(written);
    host().ClearTraces();
    const hOBJECT os = NewView(u"Hi", u"From: a@example.org\r\n");

    ASSERT_EQ(WriteLocalDatabaseId(os, written), ts::kOk);
    EXPECT_EQ(View(os).WritesTo(ts::pgMESSAGE_X_PROP_SET),
              std::vector<std::u16string>{u"X-QIVFlt-LocalDatabaseId: " +
                                          host::Utf8ToUtf16(std::to_string(written))});
    tQWORD read = 0;
    EXPECT_EQ(TryGetLocalDatabaseId(root(), os, read), ts::kOk);
    EXPECT_EQ(read, written);
    EXPECT_EQ(
        TracesAt(500, "as\tTryGetLocalDatabaseId"),
        std::vector<std::string>{"as\tTryGetLocalDatabaseId: local database id is extracted: " +
                                 std::to_string(written)});
  }
}

TEST_F(LocalDatabaseId, MissingOrInvalidIdsAreNotFound) {
  // A read error of 0 means that the header block can be read. The level and the text belong
  // together: 400 for an id that was not found, 350 for one that was found but is no number.
  struct Case {
    const char* name;
    std::u16string headers;
    tERROR read_error;
    tDWORD level;
    std::string trace;
  };
  const std::string not_found =
      "as\tTryGetLocalDatabaseId: local database id is not found in message: ";
  const std::string invalid =
      "as\tTryGetLocalDatabaseId: local database id field value is invalid '";
  // The not-found trace carries the underlying code and whether the header was seen. A line
  // without its CR LF counts as seen but unusable, hence errParameterInvalid with isFound = 1. The
  // caller gets errNotFound in each of these cases.
  const Case cases[] = {
      {"no header", u"A: 1\r\n", 0, 400, not_found + Code(ts::kOk) + ", isFound = 0"},
      {"header block unreadable", u"A: 1\r\nX-QIVFlt-LocalDatabaseId: 5\r\n", ts::errNoMemory, 400,
       not_found + Code(ts::errNoMemory) + ", isFound = 0"},
      {"last line without CR LF", u"A: 1\r\nX-QIVFlt-LocalDatabaseId: 5", 0, 400,
       not_found + Code(ts::errParameterInvalid) + ", isFound = 1"},
      {"letter in it", u"X-QIVFlt-LocalDatabaseId: 12a45\r\n", 0, 350, invalid + "12a45'"},
      {"empty value", u"A: 1\r\nX-QIVFlt-LocalDatabaseId: \r\n", 0, 350, invalid + "'"},
      {"too large", u"A: 1\r\nX-QIVFlt-LocalDatabaseId: 18446744073709551616\r\n", 0, 350,
       invalid + "18446744073709551616'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().ClearTraces();
    const hOBJECT os = NewView(u"Hi", c.headers);
    if (c.read_error) View(os).fail_read[ts::pgMESSAGE_HEADERS] = c.read_error;
    tQWORD id = 0;

    // The view is passed as the tracer too, so that the check of the trace's object below can tell
    // it from the root.
    EXPECT_EQ(TryGetLocalDatabaseId(os, os, id), ts::errNotFound);

    // The id started as 0, so this shows that it is overwritten on failure and does not keep the
    // caller's value.
    EXPECT_EQ(id, kAllOnes);
    // Taken without a filter, so a second trace of any level would fail the count.
    const std::vector<host::TraceLine> lines = host().Traces();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_EQ(lines[0].text, c.trace);
    EXPECT_EQ(lines[0].object, os) << "traced through the tracer it was given";
  }
}

// A null view is refused before the id is touched: it stays 7, whereas a message without an id
// sets it to all ones.
TEST_F(LocalDatabaseId, WithoutView) {
  tQWORD id = 7;
  EXPECT_EQ(TryGetLocalDatabaseId(root(), nullptr, id), ts::errParameterInvalid);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(WriteLocalDatabaseId(nullptr, 1), ts::errParameterInvalid);
}

TEST_F(LocalDatabaseId, WriteAnswersTheHostsResult) {
  const hOBJECT os = NewView(u"Hi");
  // The scripted refusal must reach the caller unchanged, not turned into a general failure code.
  View(os).fail_write[ts::pgMESSAGE_X_PROP_SET] = ts::errAccessDenied;
  EXPECT_EQ(WriteLocalDatabaseId(os, 1), ts::errAccessDenied);
}

}  // namespace
}  // namespace marking_test
