/*
 * Feeds damaged or odd messages through a stream and a view and fixes what each must give. Every
 * row goes through the same steps: read the properties, flush without a change, mark the subject,
 * set the verdict line, then read and flush again. Reading must leave the bytes alone, and marking
 * may touch only the lines it writes, even where no header block was found.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/base/unicode.h"
#include "host/components/header_block.h"
#include "message_fixture.h"

namespace {

using host_message_test::ReadFixture;

class MalformedMessage : public host_message_test::MessageHost {};

struct MalformedCase {
  const char* what;
  std::string message;
  std::u16string subject;
  std::u16string headers;  // the raw header block as read
  std::string marked;      // written after marking; empty: only read back
};

// Every property reads, an unchanged flush gives the bytes back, and marking (subject, then
// the verdict line) reads back what it wrote.
TEST_F(MalformedMessage, EachGivesADefinedViewAndKeepsItsBytes) {
  const std::string long_line = "X-Long: " + std::string(70000, 'a') + "\r\n";
  std::string long_subject;
  while (long_subject.size() < 70000) long_subject += "word ";
  // A subject is read only from the first kMaxFieldBytes bytes of its field. "Subject: " takes 9
  // of them, so the value is cut that much earlier. The raw header block is not cut.
  const std::string capped = long_subject.substr(0, host::kMaxFieldBytes - 9);
  const std::string binary("\x89PNG\r\n\x1a\n\0\x01\xFF\xFE", 12);
  const std::string broken = ReadFixture("broken_encoded_words.eml");
  // Where no field is found, the new lines go in front of all existing bytes and no separator is
  // added. A last header line without a line end gets one before the verdict line follows. A zero
  // byte reads as U+FFFD.
  const MalformedCase cases[] = {
      {"empty file", "", u"", u"", "Subject: [!! SPAM]  \r\nX-SpamFlt-Status: Spam\r\n"},
      {"no separator", "Subject: hi\r\nFrom: a@b\r\nbody line\r\n", u"hi",
       u"Subject: hi\r\nFrom: a@b\r\n",
       "Subject: [!! SPAM]  hi\r\nFrom: a@b\r\nX-SpamFlt-Status: Spam\r\nbody line\r\n"},
      {"headers only, no final line end", "From: a@b\r\nSubject: hi", u"hi",
       u"From: a@b\r\nSubject: hi",
       "From: a@b\r\nSubject: [!! SPAM]  hi\r\nX-SpamFlt-Status: Spam\r\n"},
      {"binary bytes", binary, u"", u"",
       "Subject: [!! SPAM]  \r\nX-SpamFlt-Status: Spam\r\n" + binary},
      {"first line no header", "<html>\r\nSubject: hi\r\n\r\n", u"", u"",
       "Subject: [!! SPAM]  \r\nX-SpamFlt-Status: Spam\r\n<html>\r\nSubject: hi\r\n\r\n"},
      {"NUL in a field", std::string("Subject: a\0b\r\n\r\n", 16), u"a\ufffdb",
       u"Subject: a\ufffdb\r\n", ""},
      {"header line over 64 KiB", long_line + "Subject: hi\r\n\r\nbody", u"hi",
       host::Utf8ToUtf16(long_line + "Subject: hi\r\n"),
       long_line + "Subject: [!! SPAM]  hi\r\nX-SpamFlt-Status: Spam\r\n\r\nbody"},
      {"subject over 64 KiB", "Subject: " + long_subject + "\r\n\r\n", host::Utf8ToUtf16(capped),
       host::Utf8ToUtf16("Subject: " + long_subject + "\r\n"), ""},
      {"broken encoded words", broken,
       u"=?utf-8?B?@@@?= and =?x-unknown?Q?abc?= and =?utf-8?Q?bad=ZZ?= =?utf-8?B?SGk=",
       host::Utf8ToUtf16(broken.substr(0, broken.find("\r\n\r\n") + 2)), ""},
      {"name alone on its line", "Subject\r\n : hi\r\n\r\n", u"hi", u"Subject\r\n : hi\r\n",
       "Subject: [!! SPAM]  hi\r\nX-SpamFlt-Status: Spam\r\n\r\n"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.what);
    hOBJECT io = Stream(c.message);
    hOBJECT os = View(io);
    EXPECT_EQ(Text(os, ts::pgMESSAGE_SUBJECT), c.subject);
    EXPECT_EQ(Text(os, ts::pgMESSAGE_HEADERS), c.headers);
    // The values are not compared here. The reads come before the flush to show that computing
    // them changes no byte.
    for (tPROPID id : {ts::pgMESSAGE_FROM, ts::pgMESSAGE_TO, ts::pgMESSAGE_CC, ts::pgMESSAGE_SENDER,
                       ts::pgMESSAGE_ID, ts::pgOBJECT_NAME, ts::pgMESSAGE_INFO})
      Text(os, id);
    // Comparing inside EXPECT_TRUE keeps a failure from printing messages of 70000 bytes.
    EXPECT_TRUE(Flush(io) == c.message);

    // The prefix ends in two blanks, which must survive even when the subject is empty and they
    // end the line. In the capped row the marked field is 11 bytes over the cap before folding,
    // yet it must read back whole.
    const std::u16string marked_subject = u"[!! SPAM]  " + c.subject;
    ASSERT_EQ(Set(os, ts::pgMESSAGE_SUBJECT, marked_subject), ts::kOk);
    ASSERT_EQ(Set(os, ts::pgMESSAGE_X_PROP_SET, u"X-SpamFlt-Status: Spam"), ts::kOk);
    EXPECT_TRUE(Text(os, ts::pgMESSAGE_SUBJECT) == marked_subject);
    const std::string block = Narrow(os, ts::pgMESSAGE_HEADERS);
    const std::string verdict_line = "X-SpamFlt-Status: Spam\r\n";
    // Without this check a block shorter than the verdict line would make the subtraction below
    // wrap around and substr throw.
    ASSERT_GE(block.size(), verdict_line.size());
    EXPECT_EQ(block.substr(block.size() - verdict_line.size()), verdict_line);
    if (!c.marked.empty()) {
      EXPECT_TRUE(Flush(io) == c.marked);
    }
    sys->CloseObject(io);
  }
}

}  // namespace
