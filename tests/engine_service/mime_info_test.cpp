// The service's host interface on its own: sessions, the MIME information object of a check
// and of a message, its part streams, and the answers to calls that cannot be served.
#include "sdk/qivflt/mime_info.h"
#include "host/base/unicode.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/records/engine_records.h"
#include "sdk/qivflt/qivflt_service.h"
#include "sdk/tessel/io.h"
#include "tests/engine_service/engine_service_fixture.h"

namespace engine_service_test {
namespace {

// The helpers take the method table from the handle they are about to call, and that handle is
// passed again as the first argument of the method.
class MimeInfo : public EngineServiceTest {
 protected:
  const tQivFltServiceMethods& Service() const {
    return *ts::MethodsOf<tQivFltServiceMethods>(service->Object());
  }
  static const tMimeInfoMethods& Mime(hOBJECT info) {
    return *ts::MethodsOf<tMimeInfoMethods>(info);
  }
  // Asks for the size, reads everything in one call from offset 0, then trims the buffer to the
  // count delivered, so a short read shows up as a shorter string. Failures are only recorded: if
  // GetSize fails without writing, the size stays 0 and the result is empty.
  static std::string ReadAll(hOBJECT stream) {
    const tIOMethods& io = *ts::MethodsOf<tIOMethods>(stream);
    tQWORD size = 0;
    EXPECT_EQ(io.GetSize(stream, &size), 0);
    std::string bytes(size, '\0');
    tDWORD read = 0;
    EXPECT_EQ(io.SeekRead(stream, &read, 0, bytes.data(), static_cast<tDWORD>(size)), 0);
    bytes.resize(read);
    return bytes;
  }
};

// Read depth first, the parts are 0 the mixed container, 1 the alternative container, 2 plain
// text, 3 HTML, 4 the image and 5 the PDF; the tests use these indexes. The accented letter is one
// ISO-8859-1 byte (E9, quoted-printable) in part 2 but two UTF-8 bytes (C3 A9) in part 3, so an
// expected string tells which part and which conversion it came from.
const std::string kMessage =
    "From: Alice <alice@example.com>\r\n"
    "To: bob@example.org\r\n"
    "Subject: Photos from the trip\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "The caf=E9 by the lake, see www.lake.example/photos.\r\n"
    "--inner\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>The caf\xC3\xA9 by the <a href=\"https://lake.example/map\">lake</a>.</p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"plan.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"plan.pdf\"\r\n"
    "\r\n"
    "%PDF-1.4\r\n"
    "--outer--\r\n";

// The order matters: a session must be open before Process, and the information object exists only
// after a check in that session.
TEST_F(MimeInfo, TheLastCheckDescribesTheMessage) {
  const tQivFltServiceMethods& svc = Service();
  const hOBJECT s = service->Object();
  qivflt::CQivFltSession session;
  ASSERT_EQ(svc.OpenSession(s, &session), 0);
  EXPECT_NE(session.SessionId, 0u);
  hOBJECT info = nullptr;
  // Nothing has been checked in this session yet, so the call fails and the handle stays null.
  EXPECT_EQ(svc.GetMimeInfoLastProcess(s, &session, &info), ts::errNotFound);
  EXPECT_EQ(info, nullptr);

  // The plug-in hands over the object-system view of the message.
  CAntispamCaller::CObjectToCheck_hObject wrapped(NewMessage(kMessage));
  CAntispamCaller::CObjectToCheck_hOS view(wrapped);
  qivflt::CQivFltResult result;
  ASSERT_EQ(svc.Process(s, u"Default", &session, view.Os, &result), 0);
  EXPECT_EQ(result.Status, 0);
  ASSERT_GE(result.StatusTexts.Count(), 1u);
  ASSERT_EQ(svc.GetMimeInfoLastProcess(s, &session, &info), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(svc.CloseSession(s, &session), 0);
  // From here on `s` must not be used. Everything below goes through `info`, and through `sys` to
  // close handles.
  service.reset();  // the object is valid on its own

  const tMimeInfoMethods& mime = Mime(info);
  tDWORD count = 0;
  ASSERT_EQ(mime.GetMimePartCount(info, &count), 0);
  // Containers count as parts too: two multiparts and four leaves make six.
  ASSERT_EQ(count, 6u);
  // Containers 5, the plain alternative not shown 1, the HTML shown 0, image 3, attachment 2.
  const tDWORD types[] = {5, 5, 1, 0, 3, 2};
  for (tDWORD i = 0; i < count; ++i) {
    tDWORD type = qivflt::kMimePartUnset;
    EXPECT_EQ(mime.GetMimePartType(info, i, &type), 0);
    EXPECT_EQ(type, types[i]) << i;
  }
  tDWORD type = qivflt::kMimePartUnset;
  // `count` is the first index out of range. A refused call leaves the output as it was, which the
  // preset value shows.
  EXPECT_EQ(mime.GetMimePartType(info, count, &type), ts::errBadIndex);
  EXPECT_EQ(type, qivflt::kMimePartUnset);

  // With flags 0 the transfer encoding is undone but the charset is kept, so part 2 has the byte
  // E9; with kMimePartAsText the same part comes as UTF-8, C3 A9. The line end before a boundary
  // belongs to the boundary, so no expected string ends in one.
  const struct {
    tDWORD index;
    tDWORD flags;
    std::string bytes;
  } parts[] = {
      {2, 0, "The caf\xE9 by the lake, see www.lake.example/photos."},
      {2, qivflt::kMimePartAsText, "The caf\xC3\xA9 by the lake, see www.lake.example/photos."},
      {4, 0, std::string("\x89PNG\r\n\x1A\n", 8)},
      {5, qivflt::kMimePartAsText, "%PDF-1.4"},
  };
  for (const auto& p : parts) {
    SCOPED_TRACE(p.index);
    hOBJECT stream = nullptr;
    ASSERT_EQ(mime.GetMimePartByIndex(info, p.index, p.flags, &stream), 0);
    EXPECT_EQ(ReadAll(stream), p.bytes);
    sys->CloseObject(stream);
  }
  // Unlike GetMimePartType, this call clears its output when it fails, hence a preset that is not
  // null.
  hOBJECT none = reinterpret_cast<hOBJECT>(1);
  EXPECT_EQ(mime.GetMimePartByIndex(info, count, 0, &none), ts::errBadIndex);
  EXPECT_EQ(none, nullptr);

  hOBJECT text = nullptr;
  // The text of the whole message comes from the HTML part with its tags removed: there "lake" is
  // followed by a full stop, while the plain part goes on with a comma.
  ASSERT_EQ(mime.GetMimePart(info, &text), 0);
  const std::string shown = ReadAll(text);
  EXPECT_NE(shown.find("The caf\xC3\xA9 by the lake."), std::string::npos) << shown;
  // Reads past the end deliver nothing; a short buffer gets what fits and no more.
  const tIOMethods& io = *ts::MethodsOf<tIOMethods>(text);
  char buffer[4] = {};
  // The 99 proves that the count is written even when nothing is read. Starting at the very end is
  // a success with 0 bytes, not an error.
  tDWORD read = 99;
  EXPECT_EQ(io.SeekRead(text, &read, shown.size(), buffer, sizeof buffer), 0);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(io.SeekRead(text, &read, 0, buffer, sizeof buffer), 0);
  EXPECT_EQ(read, sizeof buffer);
  EXPECT_EQ(io.SeekWrite(text, &read, 0, buffer, 1), ts::errAccessDenied);
  sys->CloseObject(text);

  qivflt::CUrlCollection urls;
  ASSERT_EQ(mime.GetUrls(info, &urls), 0);
  std::vector<std::string> found;
  // Both links must be found, in whatever order: one is an href in the HTML, the other stands
  // without a scheme in the plain alternative, which is not the part shown.
  for (tDWORD i = 0; i < urls.Urls.Count(); ++i)
    found.push_back(host::Utf16ToUtf8(urls.Urls.Text(i)));
  EXPECT_NE(std::find(found.begin(), found.end(), "https://lake.example/map"), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), "www.lake.example/photos"), found.end());
  sys->CloseObject(info);
}

// The id 12345 was never opened, so each call that takes the session answers errNotFound; the
// result then reads kUntouched and the information handle is cleared.
TEST_F(MimeInfo, CallsThatCannotBeServedSayWhy) {
  const tQivFltServiceMethods& svc = Service();
  const hOBJECT s = service->Object();
  qivflt::CQivFltSession unknown;
  unknown.SessionId = 12345;
  qivflt::CQivFltResult result;
  const hOBJECT message = NewMessage(PlainLetter());
  EXPECT_EQ(svc.Process(s, u"Default", &unknown, message, &result), ts::errNotFound);
  EXPECT_EQ(result.Status, qivflt::CQivFltResult::kUntouched);
  hOBJECT info = reinterpret_cast<hOBJECT>(1);
  EXPECT_EQ(svc.GetMimeInfoForObject(s, &unknown, message, &info), ts::errNotFound);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(svc.CloseSession(s, &unknown), ts::errNotFound);
  EXPECT_EQ(svc.UnbanMessageFromLocalDb(s, 7, 0), ts::errNotFound);
  EXPECT_EQ(svc.Reserved4(s), ts::errNotImplemented);

  // An object that is neither a message stream nor its view.
  qivflt::CQivFltSession session;
  ASSERT_EQ(svc.OpenSession(s, &session), 0);
  // Either handle is a live object that is no message, so the refusal concerns its type and not
  // the session, which is open here.
  EXPECT_EQ(svc.Process(s, u"Default", &session, task ? task : service->Object(), &result),
            ts::errObjectBadType);
  // No Process comes before this call: the information is made from the message itself. A plain
  // letter without containers has a single part.
  ASSERT_EQ(svc.GetMimeInfoForObject(s, &session, message, &info), 0);
  tDWORD count = 0;
  EXPECT_EQ(Mime(info).GetMimePartCount(info, &count), 0);
  EXPECT_EQ(count, 1u);
  sys->CloseObject(info);
  EXPECT_EQ(svc.CloseSession(s, &session), 0);
}

// The preset 7 shows that the answer is written even when it is 0. Parameters set up under one
// name do not appear under another, and clearing takes no name.
TEST_F(MimeInfo, UserParametersAreKeptPerNameUntilCleared) {
  const tQivFltServiceMethods& svc = Service();
  const hOBJECT s = service->Object();
  tDWORD present = 7;
  ASSERT_EQ(svc.IsUserParameters(s, u"", &present), 0);
  EXPECT_EQ(present, 0u);
  qivflt::CQivFltUserParams params;
  ASSERT_EQ(svc.InitUserParameters(s, u"", &params), 0);
  ASSERT_EQ(svc.IsUserParameters(s, u"", &present), 0);
  EXPECT_EQ(present, 1u);
  ASSERT_EQ(svc.IsUserParameters(s, u"carol", &present), 0);
  EXPECT_EQ(present, 0u);
  ASSERT_EQ(svc.ClearUserParameters(s), 0);
  ASSERT_EQ(svc.IsUserParameters(s, u"", &present), 0);
  EXPECT_EQ(present, 0u);
}

}  // namespace
}  // namespace engine_service_test
