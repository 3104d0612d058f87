/*
 * Exercises a message view laid over a message stream, through the same host calls the filter
 * uses. Each test feeds raw bytes to Stream, usually lays a View over the result, and compares
 * properties read from the view with the text of the message. The stream stays the owner of the
 * bytes and the parent of the view, so closing it ends the view too. Refused calls are followed by
 * a second look at the content or the object count, to show that nothing changed.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/base/unicode.h"
#include "host/components/charset.h"
#include "message_fixture.h"

namespace {

using host_message_test::ReadFixture;

class MessageView : public host_message_test::MessageHost {};

TEST_F(MessageView, ReadsTheMessagePropertiesInBothCodePages) {
  // The fixture needs CRLF line ends, because the expected header block is cut at the first
  // "\r\n\r\n". Adding 2 keeps the line end of the last header and drops the blank line: for
  // "Subject: x\r\n\r\nbody" the find gives 10 and the block is the first 12 bytes.
  const std::string original = ReadFixture("offer_crlf.eml");
  hOBJECT os = View(Stream(original));
  const std::u16string subject = u"Wochenende-Angebot: 50% auf K\u00e4se";
  const std::u16string from = u"Caf\u00e9 Deals <news@shop.example>";
  const struct {
    tPROPID id;
    std::u16string text;
  } cases[] = {
      {ts::pgMESSAGE_SUBJECT, subject},
      {ts::pgMESSAGE_FROM, from},
      {ts::pgMESSAGE_TO, u"Anna Berg <anna@example.org>, \"Bob\" <bob@example.org>"},
      {ts::pgMESSAGE_CC, u"team@example.org"},
      {ts::pgMESSAGE_SENDER, u"list-bounce@shop.example"},
      {ts::pgMESSAGE_ID, u"<20260302091500.4711@shop.example>"},
      {ts::pgOBJECT_NAME, subject},
      {ts::pgMESSAGE_INFO,
       u"From: " + from + u"; Subject: " + subject + u"; Date: Mon, 2 Mar 2026 09:15:00 +0100"},
      {ts::pgMESSAGE_HEADERS, host::Utf8ToUtf16(original.substr(0, original.find("\r\n\r\n") + 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    EXPECT_EQ(Text(os, c.id), c.text);
    // The ANSI read is held against UTF-8, so this host's cpAnsi text must carry the accented
    // letters as UTF-8 bytes.
    EXPECT_EQ(Narrow(os, c.id), host::Utf16ToUtf8(c.text));
  }
}

TEST_F(MessageView, MissingFieldsReadEmptyWithoutFailure) {
  hOBJECT os = View(Stream("Subject: only this\r\n\r\nbody\r\n"));
  for (tPROPID id : {ts::pgMESSAGE_FROM, ts::pgMESSAGE_TO, ts::pgMESSAGE_CC, ts::pgMESSAGE_SENDER,
                     ts::pgMESSAGE_ID}) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    EXPECT_EQ(Text(os, id), u"");
  }
  // The info text leaves out absent fields together with their labels and separators, so one field
  // alone has no "; " around it.
  EXPECT_EQ(Text(os, ts::pgMESSAGE_INFO), u"Subject: only this");
  EXPECT_EQ(Text(View(Stream("From: a@b\r\n\r\n")), ts::pgMESSAGE_SUBJECT), u"");
}

TEST_F(MessageView, BareLineFeedMessageIsPresentedWithCrLf) {
  const std::string original = ReadFixture("bare_lf.eml");
  hOBJECT io = Stream(original);
  hOBJECT os = View(io);
  std::string wire;
  // Builds the expected text by widening each LF, "a\nb" to "a\r\nb". That holds only for a
  // fixture without any CR, which would otherwise be doubled.
  for (char c : original) wire += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Read(io), wire);
  EXPECT_EQ(Narrow(os, ts::pgMESSAGE_HEADERS), wire.substr(0, wire.find("\r\n\r\n") + 2));
  const char* raw_subject = "=?koi8-r?B?8NLJ18XU?=";
  // The result depends on the platform: without a code page for this charset the encoded word has
  // to come back undecoded.
  EXPECT_EQ(Text(os, ts::pgMESSAGE_SUBJECT), host::PlatformCodePage("koi8-r")
                                                 ? u"\u041f\u0440\u0438\u0432\u0435\u0442"
                                                 : host::Utf8ToUtf16(raw_subject));
  EXPECT_EQ(Text(os, ts::pgMESSAGE_FROM), u"Olga <olga@example.net>");
}

TEST_F(MessageView, StreamReadsAtOffsetsAndRefusesWrites) {
  const std::string message = "Subject: x\r\n\r\n0123456789";
  hOBJECT io = Stream(message);
  tQWORD size = 0;
  ASSERT_EQ(Io(io)->GetSize(io, &size), ts::kOk);
  EXPECT_EQ(size, message.size());
  // The header part takes 14 bytes and the whole message 24. So a read of 100 at offset 20 is cut
  // to 4 bytes, and reads at or beyond 24 succeed with none.
  const struct {
    tQWORD offset;
    tDWORD asked;
    std::string got;
  } reads[] = {{0, 7, "Subject"}, {14, 4, "0123"}, {20, 100, "6789"}, {24, 8, ""}, {1000, 8, ""}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.offset);
    std::string buffer(r.asked, '\0');
    // Preset to a wrong count, so that a call which left it unset would show up in the reads past
    // the end, where the zero-filled buffer would not equal "".
    tDWORD got = 12345;
    EXPECT_EQ(Io(io)->SeekRead(io, &got, r.offset, buffer.data(), r.asked), ts::kOk);
    EXPECT_EQ(buffer.substr(0, got), r.got);
  }
  // Starts at 7 so that the 0 below must have been written by the refused call.
  tDWORD written = 7;
  EXPECT_EQ(Io(io)->SeekWrite(io, &written, 0, "X", 1), ts::errAccessDenied);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Io(io)->SetSize(io, 0), ts::errAccessDenied);
  EXPECT_EQ(Read(io), message);
}

TEST_F(MessageView, IsTheStreamsChildAndLeadsBackToIt) {
  hOBJECT io = Stream("Subject: x\r\n\r\n");
  hOBJECT os = View(io);
  EXPECT_EQ(sys->GetParent(os), io);
  EXPECT_EQ(sys->GetObject(os, ts::pgMESSAGE_IO), io);
  EXPECT_EQ(sys->SetObject(os, ts::pgMESSAGE_IO, root), ts::errAccessDenied);
  hOBJECT got = nullptr;
  EXPECT_EQ(ts::MethodsOf<tOSMethods>(os)->GetIO(os, &got, 0), ts::kOk);
  EXPECT_EQ(got, io);
  // A view has a single stream, at index 0; any other index tested is an invalid parameter.
  EXPECT_EQ(ts::MethodsOf<tOSMethods>(os)->GetIO(os, &got, 1), ts::errParameterInvalid);

  EXPECT_EQ(sys->CloseObject(io), ts::kOk);
  EXPECT_FALSE(host.IsObject(os));
}

TEST_F(MessageView, IsRefusedOverAnythingButAMessageStream) {
  const size_t objects = host.ObjectCount();
  // A non-null start value proves that the failed creation itself clears the handle.
  hOBJECT os = reinterpret_cast<hOBJECT>(1);
  EXPECT_EQ(sys->CreateObjectQuick(root, &os, ts::IID_OS, ts::PID_MSOE, 0),
            ts::errObjectNotCreated);
  EXPECT_EQ(os, nullptr);
  EXPECT_EQ(host.ObjectCount(), objects);
  EXPECT_TRUE(host.ChildrenOf(root).empty());
}

TEST_F(MessageView, MarkDetectedOnlyComesFromTheStreamUntilTheViewHasItsOwn) {
  hOBJECT io = Stream("Subject: x\r\n\r\n");
  hOBJECT os = View(io);
  EXPECT_FALSE(sys->GetBool(os, ts::pgMESSAGE_MARK_DETECTED_ONLY));
  EXPECT_EQ(sys->SetBool(io, ts::pgMESSAGE_MARK_DETECTED_ONLY, 1), ts::kOk);
  EXPECT_TRUE(sys->GetBool(os, ts::pgMESSAGE_MARK_DETECTED_ONLY));
  EXPECT_EQ(sys->SetBool(os, ts::pgMESSAGE_MARK_DETECTED_ONLY, 0), ts::kOk);
  // The view's own 0 now hides the stream's 1, and the next check shows that writing to the view
  // did not reach the stream.
  EXPECT_FALSE(sys->GetBool(os, ts::pgMESSAGE_MARK_DETECTED_ONLY));
  EXPECT_TRUE(sys->GetBool(io, ts::pgMESSAGE_MARK_DETECTED_ONLY));

  EXPECT_EQ(sys->SetBool(io, ts::pgOBJECT_OS_REQUESTED, 1), ts::kOk);
  EXPECT_TRUE(sys->GetBool(io, ts::pgOBJECT_OS_REQUESTED));
}

TEST_F(MessageView, RefusesWhatCannotBeReadOrWritten) {
  hOBJECT os = View(Stream("Subject: x\r\n\r\n"));
  EXPECT_EQ(Text(os, ts::pgMESSAGE_X_PROP_SET, ts::errAccessDenied), u"");
  EXPECT_EQ(Text(os, ts::pgMESSAGE_X_PROP_APP, ts::errAccessDenied), u"");
  for (tPROPID id :
       {ts::pgMESSAGE_FROM, ts::pgMESSAGE_TO, ts::pgMESSAGE_CC, ts::pgMESSAGE_SENDER,
        ts::pgMESSAGE_ID, ts::pgMESSAGE_HEADERS, ts::pgOBJECT_NAME, ts::pgMESSAGE_INFO}) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    EXPECT_EQ(Set(os, id, u"x"), ts::errAccessDenied);
  }
  // In order: no separator, an empty name, a space in the name, a letter outside ASCII, and no
  // text at all.
  for (const char16_t* text : {u"no colon", u": no name", u"Bad Name: x", u"N\u00e4me: x", u""}) {
    SCOPED_TRACE(host::Utf16ToUtf8(text));
    EXPECT_EQ(Set(os, ts::pgMESSAGE_X_PROP_SET, text), ts::errParameterInvalid);
    EXPECT_EQ(Set(os, ts::pgMESSAGE_X_PROP_APP, text), ts::errParameterInvalid);
  }
  // The header block must be just what the stream began with, so none of the refused writes left a
  // trace.
  EXPECT_EQ(Narrow(os, ts::pgMESSAGE_HEADERS), "Subject: x\r\n");
}

}  // namespace
