// Marking and verdict recovery through the host's own object-system view of a message stream:
// what marking writes is what recovery reads, on a real mail and on malformed ones.
#include <fstream>
#include <iterator>
#include <string>

#include "host/components/message_stream.h"
#include "marking_fixture.h"
#include "plugin/frame/host_string_property.h"
#include "plugin/legacy/Mail/Filters/Antispam/local_database_id.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marking.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_recovery.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/container_vectors.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace marking_test {
namespace {

// Binary mode keeps the CR LF pairs as they are in the file, which the search for the body's start
// relies on. A missing file fails the check and then reads as an empty string.
std::string ReadFixture(const char* name) {
  std::ifstream file(std::string(AS_SOURCE_DIR) + "/tests/fixtures/message_marking/" + name,
                     std::ios::binary);
  EXPECT_TRUE(file) << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Holds one stream and one view at a time. A test that opens several messages must close both
// objects and null the members before the next Open, which overwrites them.
class MessageView : public MarkingTest {
 protected:
  // The view was created on the stream, so it is closed first. Both must be gone before the base
  // class counts the heap blocks still alive.
  void TearDown() override {
    if (os_) os_->sys->CloseObject(os_);
    if (stream_) stream_->sys->CloseObject(stream_);
    MarkingTest::TearDown();
  }

  // A message stream over `bytes` and its object-system view, the way the filter builds it.
  hOBJECT Open(std::string bytes) {
    EXPECT_EQ(host::MessageStream::Create(host(), root(), std::move(bytes), &stream_), ts::kOk);
    EXPECT_EQ(root()->sys->CreateObjectQuick(stream_, &os_, ts::IID_OS, ts::PID_MSOE, 0), ts::kOk);
    return os_;
  }

  std::u16string Read(tPROPID id) const {
    as::HostString text;
    EXPECT_EQ(as::ReadStringProperty(os_, text, id), ts::kOk);
    return Text(text);
  }

  // The verdict flags recovery finds with the default prefixes, 0 for none.
  tDWORD Recovered() {
    // Recovery reports separately whether it found a verdict, and the flags count only if it did.
    // In these tests a spam mark reads back as 0x41 and a probable spam mark as 0x81.
    tDWORD flags = 0;
    tDWORD found = 0;
    EXPECT_EQ(antispam_impl::GetVerdictFromMessage(flags, os_, settings().ProbableSpamSubjectPrefix,
                                                   settings().SpamSubjectPrefix, found),
              ts::kOk);
    return found ? flags : 0;
  }

  std::string Flushed() {
    // The flushed bytes are asked for only after Flush; if there are none, the text is empty.
    EXPECT_EQ(host::MessageStream::Of(stream_)->Flush(), ts::kOk);
    return host::MessageStream::Of(stream_)->Flushed().value_or("");
  }

  static size_t Count(std::u16string_view text, std::u16string_view what) {
    size_t n = 0;
    // Moves on by one character, not by the length of the match, so overlapping matches count as
    // well: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != text.npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  hOBJECT stream_ = nullptr;
  hOBJECT os_ = nullptr;
};

TEST_F(MessageView, MarkedMailReadsBackAndRemarks) {
  const std::string original = ReadFixture("offer.eml");
  const hOBJECT os = Open(original);
  ASSERT_NE(os, nullptr);
  // The fixture mail must arrive without any mark, or the verdict recovered after marking would
  // prove nothing.
  EXPECT_EQ(Recovered(), 0u);

  as::records::StringVector texts;
  ASSERT_EQ(texts.Append(u"engine=1; rate=0.97"), ts::kOk);
  cAntispamStatisticsEx statistics;
  // Kind 6 with value 0 is the entry that yields the "Not Detected" phishing line checked below.
  ASSERT_EQ(statistics.AddVerdict(6, 0), ts::kOk);
  ASSERT_EQ(antispam_impl::ModifyHeaders(root(), settings(), os, 2, &texts, &statistics), ts::kOk);

  EXPECT_EQ(Read(ts::pgMESSAGE_SUBJECT), u"[!! SPAM]  Große Rabatte für Sie");
  EXPECT_EQ(Recovered(), 0x41u);
  const std::u16string headers = Read(ts::pgMESSAGE_HEADERS);
  // The line breaks on both sides make this match a complete header line, not a part of a longer
  // one.
  EXPECT_NE(headers.find(u"\r\nX-SpamFlt-Status: Spam\r\n"), headers.npos);
  EXPECT_NE(headers.find(u"\r\nX-QIVFlt-Status: engine=1; rate=0.97\r\n"), headers.npos);
  EXPECT_NE(headers.find(u"\r\nX-SpamFlt-Phishing: Not Detected\r\n"), headers.npos);

  // A later pass that finds the message clean takes the prefix off and sets the verdict line.
  ASSERT_EQ(antispam_impl::ModifyHeaders(root(), settings(), os, 0, &texts, nullptr), ts::kOk);
  EXPECT_EQ(Read(ts::pgMESSAGE_SUBJECT), u"Große Rabatte für Sie");
  EXPECT_EQ(Recovered(), 0u);  // a clean verdict is never taken from a message
  const std::u16string remarked = Read(ts::pgMESSAGE_HEADERS);
  // The verdict line is replaced, so one is left after two passes. Each pass adds its own status
  // line, so there are two of those.
  EXPECT_EQ(Count(remarked, u"X-SpamFlt-Status: "), 1u);
  EXPECT_NE(remarked.find(u"\r\nX-SpamFlt-Status: Not Detected\r\n"), remarked.npos);
  EXPECT_EQ(Count(remarked, u"X-QIVFlt-Status: "), 2u);

  // This is 2^53 + 1, the first whole number a double cannot hold, so a detour through floating
  // point would change it.
  ASSERT_EQ(antispam_impl::WriteLocalDatabaseId(os, 9007199254740993u), ts::kOk);
  tQWORD id = 0;
  EXPECT_EQ(antispam_impl::TryGetLocalDatabaseId(root(), os, id), ts::kOk);
  EXPECT_EQ(id, 9007199254740993u);

  // The body travels untouched.
  const std::string body = original.substr(original.find("\r\n\r\n"));
  // The text compared starts with the blank line that ends the headers. Only the end of the
  // message can be compared, since marking has changed the headers before it.
  EXPECT_TRUE(Flushed().ends_with(body));
}

// Each message goes through the whole cycle of recovery, marking, recovery, id round trip and
// flush. However broken the input is, marking must succeed and leave a mark that can be read back.
TEST_F(MessageView, MalformedMessagesAreMarkedAndReadBack) {
  struct Case {
    const char* name;
    std::string bytes;
    tDWORD before;  // the verdict found before marking
  };
  // Longer than 65535 characters, so whatever stands after this line lies beyond the reach of a
  // 16-bit length or offset.
  const std::string long_line = "X-Long: " + std::string(70000, 'x') + "\r\n";
  // An array, because the text has null bytes inside: its size gives the full length less the
  // terminator, where a conversion from a pointer would stop after "X-Bin: a".
  const char binary[] = "Subject: \xff\xfe\x80[!! SPAM]\x01\r\nX-Bin: a\0b\r\n\r\n\0\xff";
  // A verdict can come from the subject's prefix or from the status line. The binary subject
  // counts as spam although three bytes stand before the prefix. In the last case neither the line
  // without a name nor the status line without a blank after its colon is expected to count.
  const Case cases[] = {
      {"empty message", "", 0},
      {"no blank line after the headers", "Subject: hi\r\nFrom: a@example.org", 0},
      {"bare LF line ends", "Subject: [?? Probable Spam]  hi\nFrom: a@example.org\n\nbody\n", 0x81},
      {"header line over 64 KiB", long_line + "X-SpamFlt-Status: Probable Spam\r\n\r\nbody", 0x81},
      {"subject past 64 KiB of headers", long_line + "Subject: [!! SPAM] x\r\n\r\nb", 0x41},
      {"binary bytes", std::string(binary, sizeof binary - 1), 0x41},
      {"broken encoded words",
       "Subject: =?utf-8?B?@@@?= =?x-none?Q?=ZZ?= =?utf-8?Q?unended\r\n\r\n", 0},
      {"huge unsupported status value",
       "X-SpamFlt-Status: " + std::string(100000, 'A') + "\r\nSubject: hi\r\n\r\n", 0},
      {"status line without name", ": Spam\r\nX-SpamFlt-Status:Spam\r\n\r\n", 0},
  };
  as::records::StringVector texts;
  ASSERT_EQ(texts.Append(u"t"), ts::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hOBJECT os = Open(c.bytes);
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(Recovered(), c.before);

    EXPECT_EQ(antispam_impl::ModifyHeaders(root(), settings(), os, 2, &texts, nullptr), ts::kOk);
    // The same value for each case, also where 0x81 was found before: the new mark takes the place
    // of the probable spam one.
    EXPECT_EQ(Recovered(), 0x41u);
    EXPECT_TRUE(Read(ts::pgMESSAGE_SUBJECT).starts_with(u"[!! SPAM]  "));

    ASSERT_EQ(antispam_impl::WriteLocalDatabaseId(os, 42), ts::kOk);
    tQWORD id = 0;
    EXPECT_EQ(antispam_impl::TryGetLocalDatabaseId(root(), os, id), ts::kOk);
    EXPECT_EQ(id, 42u);
    EXPECT_FALSE(Flushed().empty());

    // Closed here, view before stream, so that each case starts with new objects. The members are
    // nulled because TearDown would otherwise close the last pair a second time.
    os_->sys->CloseObject(os_);
    stream_->sys->CloseObject(stream_);
    os_ = stream_ = nullptr;
  }
}

}  // namespace
}  // namespace marking_test
