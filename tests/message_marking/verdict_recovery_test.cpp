// Reading a verdict back: the header search, the header's values, the subject prefixes and the
// order in which they are asked.
#include <string>
#include <vector>

#include "marking_fixture.h"
#include "plugin/legacy/Mail/Filters/Antispam/header_value.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_recovery.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace marking_test {
namespace {

using VerdictRecovery = MarkingTest;
using antispam_impl::ConvertXSpamFltStatusToVerdict;
using antispam_impl::ExtractVerdictFromSubject;
using antispam_impl::FindHeaderValue;
using antispam_impl::GetVerdictFromMessage;

constexpr tERROR kUnsupported = static_cast<tERROR>(0x80000183u);

// A match needs the name at the start of the block or right after CR LF, then a colon and one
// space. What follows up to the next CR LF is the value, verbatim: in the "value kept as it is"
// row only the first space is dropped, and the bare LF does not end it. The first match wins and
// folded lines are not joined.
TEST_F(VerdictRecovery, FindHeaderValueTakesTheFirstLineOfThatName) {
  struct Case {
    const char* name;
    std::u16string block;
    bool found;
    std::u16string value;
    // A header that is not there is no error: those rows keep this default and only found tells
    // them apart. The row whose last line lacks CR LF is the one that fails, with found true and
    // an empty value.
    tERROR result = ts::kOk;
  };
  // Longer than 16 bits can count, to push offsets past 0xFFFF. With 65522 characters, 3 for "A: "
  // and 2 for CR LF put X-Name at 65527, and the 8 characters of "X-Name: " put the value at
  // 65535, 0xFFFF. With 65531, the CR LF before X-Name sits at 65534, 0xFFFE.
  const std::u16string a(70000, u'a');
  const Case cases[] = {
      {"between others", u"A: 1\r\nX-Name: value\r\nB: 2\r\n", true, u"value"},
      {"first line of the block", u"X-Name: first\r\nB: 2\r\n", true, u"first"},
      {"first of two", u"A: 1\r\nX-Name: one\r\nX-Name: two\r\n", true, u"one"},
      {"empty value", u"A: 1\r\nX-Name: \r\n", true, u""},
      {"value kept as it is", u"A: 1\r\nX-Name:  a\tb\nc \r\n", true, u" a\tb\nc "},
      {"folded: the first line only", u"A: 1\r\nX-Name: one\r\n two\r\n", true, u"one"},
      {"last line without CR LF", u"A: 1\r\nX-Name: last", true, u"", ts::errParameterInvalid},
      {"name compared exactly", u"A: 1\r\nx-name: v\r\n", false, u""},
      {"no space after the colon", u"A: 1\r\nX-Name:v\r\n", false, u""},
      {"longer name", u"A: 1\r\nX-Names: v\r\n", false, u""},
      {"name inside another line", u"A: 1\r\nPre-X-Name: v\r\nB: X-Name: w\r\n", false, u""},
      {"empty block", u"", false, u""},
      {"value far into the block", u"A: " + a + u"\r\nX-Name: v\r\n", true, u"v"},
      // The host reads 0xFFFF as "to the end" and answers 0xFFFE for "not found".
      {"value starting at 0xFFFF", u"A: " + a.substr(0, 65522) + u"\r\nX-Name: v\r\n", true, u"v"},
      {"line starting at 0xFFFE", u"A: " + a.substr(0, 65531) + u"\r\nX-Name: v\r\n", true, u"v"},
      {"value 0xFFFF long", u"A: 1\r\nX-Name: " + a.substr(0, 0xFFFF) + u"\r\nB: 2\r\n", true,
       a.substr(0, 0xFFFF)},
  };
  const as::HostString name = Str(u"X-Name");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hOBJECT os = NewView(u"", c.block);
    // Starts as the opposite of the expected answer, so the call has to write it; the stale value
    // likewise has to be replaced, by an empty string where nothing is found.
    bool found = !c.found;
    as::HostString value = Str(u"stale");
    EXPECT_EQ(FindHeaderValue(os, name, found, value), c.result);
    EXPECT_EQ(found, c.found);
    EXPECT_TRUE(Text(value) == c.value) << Brief(Text(value)) << " for " << Brief(c.value);
  }
}

TEST_F(VerdictRecovery, FindHeaderValueWithoutViewNameOrBlock) {
  const as::HostString name = Str(u"X-Name");
  const as::HostString no_name;
  const hOBJECT os = NewView(u"", u"A: 1\r\nX-Name: v\r\n");
  bool found = true;
  as::HostString value;
  EXPECT_EQ(FindHeaderValue(nullptr, name, found, value), ts::errParameterInvalid);
  EXPECT_FALSE(found);
  EXPECT_EQ(FindHeaderValue(os, no_name, found, value), ts::errParameterInvalid);
  // The planted error stays on the view, so it comes after the missing-name call, whose error must
  // be due to the name alone. The failed read reaches the caller unchanged, not turned into a
  // header that is absent.
  View(os).fail_read[ts::pgMESSAGE_HEADERS] = ts::errNoMemory;
  EXPECT_EQ(FindHeaderValue(os, name, found, value), ts::errNoMemory);
  EXPECT_FALSE(found);
}

// The value must equal one of three strings exactly: other case, a blank at either end, a part or
// a repetition is refused. The flags of the three share bit 0x01; spam adds 0x40 and probable spam
// 0x80, hence 0x41 and 0x81.
TEST_F(VerdictRecovery, StatusValuesAndTheirFlags) {
  struct Case {
    std::u16string value;
    tDWORD flags;
  };
  const Case cases[] = {
      {u"Spam", 0x41},         {u"Probable Spam", 0x81},
      {u"Not Detected", 0x01}, {u"spam", 0},
      {u"Spam ", 0},           {u" Spam", 0},
      {u"Probable", 0},        {u"Not detected", 0},
      {u"SpamSpam", 0},        {u"", 0},
      {u"Spam\u00e9", 0},      {u"\ufffd\ufffd", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.value));
    host().ClearTraces();
    const as::HostString value = Str(c.value);
    tDWORD flags = 0xDEAD;
    const tERROR err = ConvertXSpamFltStatusToVerdict(value, flags);
    EXPECT_EQ(flags, c.flags);
    const std::vector<std::string> warnings =
        TracesAt(350,
                 "as\tConvertXSpamFltStatusToVerdict: message contains unsupported verdict "
                 "value: '" +
                     Utf8(c.value) + "'");
    // Known values have at least bit 0x01 set, so flags of 0 mark the refused rows: an error and
    // exactly one warning quoting the value, even when it is empty.
    if (c.flags) {
      EXPECT_EQ(err, ts::kOk);
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(err, kUnsupported);
      EXPECT_EQ(warnings.size(), 1u);
    }
    for (const host::TraceLine& line : host().Traces()) EXPECT_EQ(line.object, nullptr);
  }
}

TEST_F(VerdictRecovery, SubjectPrefixesAnywhereInAnyCase) {
  struct Case {
    const char* name;
    std::u16string subject;
    // A blank prefix is skipped without a trace; searched for as text, an empty string would be
    // found in every subject.
    std::u16string probable_prefix;
    std::u16string spam_prefix;
    bool found;
    tDWORD flags;
    std::vector<std::string> traces;  // level 400, in order
  };
  const std::u16string kProbable = u"[?? Probable Spam]";
  const std::u16string kSpam = u"[!! SPAM]";
  const std::string probable_found =
      "as\tExtractVerdictFromSubject: probable spam prefix '[?? Probable Spam]' is found in "
      "subject";
  const std::string probable_missing =
      "as\tExtractVerdictFromSubject: probable spam prefix '[?? Probable Spam]' is not found in "
      "subject";
  const std::string spam_found =
      "as\tExtractVerdictFromSubject: spam prefix '[!! SPAM]' is found in subject";
  const std::string spam_missing =
      "as\tExtractVerdictFromSubject: spam prefix '[!! SPAM]' is not found in subject";
  const Case cases[] = {
      {"spam", u"[!! SPAM]  Hello", kProbable, kSpam, true, 0x41, {probable_missing, spam_found}},
      {"probable spam",
       u"[?? Probable Spam]  Hello",
       kProbable,
       kSpam,
       true,
       0x81,
       {probable_found}},
      {"anywhere, any case",
       u"Re: Fw: [?? PROBABLE spam] Hello",
       kProbable,
       kSpam,
       true,
       0x81,
       {probable_found}},
      {"probable spam asked first",
       u"[!! SPAM] [?? Probable Spam]",
       kProbable,
       kSpam,
       true,
       0x81,
       {probable_found}},
      {"neither", u"Hello", kProbable, kSpam, false, 0, {probable_missing, spam_missing}},
      {"blank prefixes are not looked for", u"[!! SPAM]  Hello", u"", u"", false, 0, {}},
      {"blank probable prefix", u"[!! SPAM]  Hello", u"", kSpam, true, 0x41, {spam_found}},
      {"empty subject", u"", kProbable, kSpam, false, 0, {probable_missing, spam_missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().ClearTraces();
    const hOBJECT os = NewView(c.subject);
    const as::HostString probable = Str(c.probable_prefix);
    const as::HostString spam = Str(c.spam_prefix);
    bool found = !c.found;
    tDWORD flags = 0;
    EXPECT_EQ(ExtractVerdictFromSubject(probable, os, spam, found, flags), ts::kOk);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(flags, c.flags);
    // The whole list is compared, so a hit on the first prefix must also leave no line about the
    // second.
    EXPECT_EQ(TracesAt(400, "as\tExtractVerdictFromSubject"), c.traces);
  }
}

// An unreadable subject is an error, unlike an empty one, which is searched and merely has no
// match. The read's own code is returned and also appears in one level 300 trace.
TEST_F(VerdictRecovery, SubjectThatCannotBeRead) {
  const as::HostString probable = Str(u"[?? Probable Spam]");
  const as::HostString spam = Str(u"[!! SPAM]");
  struct Case {
    const char* name;
    bool has_subject;
    tERROR read_error;
  };
  const Case cases[] = {{"no subject", false, ts::errPropertyNotFound},
                        {"read fails", true, ts::errNoMemory}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().ClearTraces();
    const hOBJECT os = NewView(u"[!! SPAM]  Hello");
    if (!c.has_subject) View(os).subject.reset();
    if (c.has_subject) View(os).fail_read[ts::pgMESSAGE_SUBJECT] = c.read_error;
    bool found = true;
    tDWORD flags = 0;
    EXPECT_EQ(ExtractVerdictFromSubject(probable, os, spam, found, flags), c.read_error);
    EXPECT_FALSE(found);
    EXPECT_EQ(TracesAt(300, "as\tExtractVerdictFromSubject: get pgMESSAGE_SUBJECT failed, " +
                                Code(c.read_error))
                  .size(),
              1u);
  }
}

// GetVerdictFromMessage stops at the header only for Spam or Probable Spam. A missing,
// unterminated, unsupported or Not Detected header sends it on to the subject, and the errors
// those header steps give on their own do not reach the caller: all rows return kOk.
TEST_F(VerdictRecovery, HeaderFirstThenSubject) {
  struct Case {
    const char* name;
    std::u16string headers;
    std::u16string subject;
    tDWORD flags;
    bool from_header;
  };
  const std::u16string top = u"Received: from relay\r\nFrom: a@example.org\r\n";
  const Case cases[] = {
      {"header spam", top + u"X-SpamFlt-Status: Spam\r\n", u"Hello", 0x41, true},
      {"header probable spam", top + u"X-SpamFlt-Status: Probable Spam\r\n", u"Hello", 0x81, true},
      {"header beats subject", top + u"X-SpamFlt-Status: Probable Spam\r\n", u"[!! SPAM]  Hi", 0x81,
       true},
      // Anyone can write a clean verdict into a message: it is not taken from the header.
      {"clean header, subject decides", top + u"X-SpamFlt-Status: Not Detected\r\n",
       u"[!! SPAM]  Hi", 0x41, false},
      {"clean header, no verdict", top + u"X-SpamFlt-Status: Not Detected\r\n", u"Hi", 0, false},
      {"unsupported header value, subject decides", top + u"X-SpamFlt-Status: Maybe\r\n",
       u"[!! SPAM]  Hi", 0x41, false},
      {"no header, subject decides", top, u"[?? Probable Spam]  Hi", 0x81, false},
      {"header without line end, subject decides", top + u"X-SpamFlt-Status: Spam", u"Hi", 0,
       false},
      {"no verdict anywhere", top, u"Hi", 0, false},
  };
  const as::HostString probable = Str(u"[?? Probable Spam]");
  const as::HostString spam = Str(u"[!! SPAM]");
  const std::string searching =
      "as\tGetVerdictFromMessage: verdict is not found in headers, searching verdict in subject..";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().ClearTraces();
    const hOBJECT os = NewView(c.subject, c.headers);
    tDWORD flags = 0xDEAD;
    tDWORD found = 0xDEAD;

    EXPECT_EQ(GetVerdictFromMessage(flags, os, probable, spam, found), ts::kOk);

    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(found, c.flags ? 1u : 0u);
    EXPECT_EQ(TracesAt(500, searching).size(), c.from_header ? 0u : 1u);
    // Both prefixes are non-blank here, so a searched subject leaves a level 400 line even without
    // a match, and no such line means it was not searched.
    EXPECT_EQ(TracesAt(400, "as\tExtractVerdictFromSubject").empty(), c.from_header);
  }
}

// The list must match in full: one line quoting the value, and no line at level 500 announcing a
// search of the subject.
TEST_F(VerdictRecovery, TracesTheHeaderValueItFound) {
  const hOBJECT os = NewView(u"Hi", u"A: 1\r\nX-SpamFlt-Status: Spam\r\n");
  const as::HostString probable = Str(u"[?? Probable Spam]");
  const as::HostString spam = Str(u"[!! SPAM]");
  tDWORD flags = 0;
  tDWORD found = 0;
  EXPECT_EQ(GetVerdictFromMessage(flags, os, probable, spam, found), ts::kOk);
  EXPECT_EQ(TracesAt(500, "as\tGetVerdictFromMessage"),
            std::vector<std::string>{
                "as\tGetVerdictFromMessage: message header with verdict found: 'Spam'"});
}

// Both rows are a success with no verdict. A null view, which FindHeaderValue refuses with
// errParameterInvalid, is not an error here, and with blank prefixes the subject is not matched
// although it begins with the spam prefix text.
TEST_F(VerdictRecovery, NoViewOrEmptyPrefixesGiveNoVerdict) {
  const as::HostString blank;
  const as::HostString spam = Str(u"[!! SPAM]");
  const hOBJECT os = NewView(u"[!! SPAM]  Hi", u"A: 1\r\n");
  struct Case {
    const char* name;
    hOBJECT os;
    const tHostString* spam_prefix;
  };
  const Case cases[] = {{"no view", nullptr, &spam.raw()}, {"blank prefixes", os, &blank.raw()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tDWORD flags = 0xDEAD;
    tDWORD found = 0xDEAD;
    EXPECT_EQ(GetVerdictFromMessage(flags, c.os, blank, *c.spam_prefix, found), ts::kOk);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(found, 0u);
  }
}

}  // namespace
}  // namespace marking_test
