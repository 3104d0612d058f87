/*
 * Checks what editing a message through a view does to its header block and to the bytes a flush
 * writes. Edits go from the view into the stream they share, so they show in other views, outlive
 * the view that made them and reach the file only on a flush. Setting a field replaces the first
 * one of that name or appends it, adding appends in either case. Lines not edited must keep their
 * bytes, line ends included.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/base/unicode.h"
#include "host/components/encoded_words.h"
#include "host/components/header_block.h"
#include "message_fixture.h"

namespace {

using host_message_test::ReadFixture;

class MessageEdit : public host_message_test::MessageHost {};

// The order in which marking writes: the subject, then the verdict line, then status lines.
TEST_F(MessageEdit, SetReplacesTheFirstFieldInPlaceAndAddAppendsToTheBlock) {
  // Two fields carry the same name so that the result shows which one a set changes: the first, in
  // its place, while the second stays "Second".
  hOBJECT io = Stream(
      "Received: x\r\nSubject: Hello\r\nX-SpamFlt-Status: Old\r\nFrom: a@b\r\n"
      "X-SpamFlt-Status: Second\r\n\r\nbody\r\n");
  hOBJECT os = View(io);
  ASSERT_EQ(Set(os, ts::pgMESSAGE_SUBJECT, u"[!! SPAM]  Hello"), ts::kOk);
  ASSERT_EQ(Set(os, ts::pgMESSAGE_X_PROP_SET, u"X-SpamFlt-Status: Spam"), ts::kOk);
  ASSERT_EQ(Set(os, ts::pgMESSAGE_X_PROP_APP, u"X-QIVFlt-Status: one"), ts::kOk);
  // An empty value still writes a line, with the blank after the colon. Adding a name that exists
  // puts a second line at the end and replaces nothing.
  ASSERT_EQ(Set(os, ts::pgMESSAGE_X_PROP_APP, u"X-QIVFlt-Status: "), ts::kOk);
  // No field of this name exists yet, so the set appends one. The blank missing after the colon is
  // put in.
  ASSERT_EQ(Set(os, ts::pgMESSAGE_X_PROP_SET, u"X-SpamFlt-Phishing:Not Detected"), ts::kOk);
  const std::string block =
      "Received: x\r\nSubject: [!! SPAM]  Hello\r\nX-SpamFlt-Status: Spam\r\nFrom: a@b\r\n"
      "X-SpamFlt-Status: Second\r\nX-QIVFlt-Status: one\r\nX-QIVFlt-Status: \r\n"
      "X-SpamFlt-Phishing: Not Detected\r\n";
  EXPECT_EQ(Narrow(os, ts::pgMESSAGE_HEADERS), block);
  EXPECT_EQ(Text(os, ts::pgMESSAGE_SUBJECT), u"[!! SPAM]  Hello");

  // Set again, the name in another case: the same line changes once more.
  ASSERT_EQ(Set(os, ts::pgMESSAGE_X_PROP_SET, u"x-spamflt-status: Probable Spam"), ts::kOk);
  std::string changed = block;
  // 22 is the length of the old line without its line end, 16 for the name, 2 for colon and blank,
  // 4 for "Spam". The new line takes over the spelling of the name as given in the call.
  changed.replace(changed.find("X-SpamFlt-Status: Spam"), 22, "x-spamflt-status: Probable Spam");
  EXPECT_EQ(Narrow(os, ts::pgMESSAGE_HEADERS), changed);
  // Reading the stream gives the edited message before any flush, and the flush must then write
  // the same bytes.
  EXPECT_EQ(Read(io), changed + "\r\nbody\r\n");
  EXPECT_EQ(Flush(io), changed + "\r\nbody\r\n");
}

// A view keeps the texts it computed; a change through it or through another view of the same
// stream must still show in the next read of every text that depends on the field.
TEST_F(MessageEdit, TextsReadBeforeAChangeAreReadAfreshAfterIt) {
  // Most rows change the field the text is made from. The info text joins From, Subject and Date
  // with "; " and leaves out a missing field, so a new Date has to lengthen it. The header text
  // depends on any field, hence the unrelated X-Note.
  const struct {
    tPROPID id;
    const char16_t* set;  // through the other view
    std::u16string before;
    std::u16string after;
  } cases[] = {
      {ts::pgMESSAGE_SUBJECT, u"Subject: Later", u"Hello", u"Later"},
      {ts::pgOBJECT_NAME, u"Subject: Later", u"Hello", u"Later"},
      {ts::pgMESSAGE_FROM, u"From: c@d", u"a@b", u"c@d"},
      {ts::pgMESSAGE_TO, u"To: e@f", u"", u"e@f"},
      {ts::pgMESSAGE_ID, u"Message-ID: <1@x>", u"", u"<1@x>"},
      {ts::pgMESSAGE_INFO, u"Date: Mon, 2 Mar 2026 09:15:00 +0100", u"From: a@b; Subject: Hello",
       u"From: a@b; Subject: Hello; Date: Mon, 2 Mar 2026 09:15:00 +0100"},
      {ts::pgMESSAGE_HEADERS, u"X-Note: n", u"Subject: Hello\r\nFrom: a@b\r\n",
       u"Subject: Hello\r\nFrom: a@b\r\nX-Note: n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    hOBJECT io = Stream("Subject: Hello\r\nFrom: a@b\r\n\r\nbody");
    hOBJECT reader = View(io);
    EXPECT_EQ(Text(reader, c.id), c.before);
    // The second read must agree with the first, whether it is computed or taken from the kept
    // text.
    EXPECT_EQ(Text(reader, c.id), c.before);
    // The change goes through a second view of the stream, so the reader has to notice a change it
    // did not make itself.
    ASSERT_EQ(Set(View(io), ts::pgMESSAGE_X_PROP_SET, c.set), ts::kOk);
    EXPECT_EQ(Text(reader, c.id), c.after);
    // This time the change comes through the reader itself. Of the texts in the table only the
    // header block shows X-More, so only that row looks again.
    ASSERT_EQ(Set(reader, ts::pgMESSAGE_X_PROP_APP, u"X-More: m"), ts::kOk);
    if (c.id == ts::pgMESSAGE_HEADERS) {
      EXPECT_EQ(Text(reader, c.id), c.after + u"X-More: m\r\n");
    }
  }
}

TEST_F(MessageEdit, ChangesOutliveTheViewUntilTheFlush) {
  hOBJECT io = Stream("Subject: Hello\r\n\r\nbody");
  hOBJECT os = View(io);
  ASSERT_EQ(Set(os, ts::pgMESSAGE_X_PROP_SET, u"X-SpamFlt-Status: Spam"), ts::kOk);
  // Closing the view must not discard the edit, because the edited header belongs to the stream. A
  // new view below sees it as well.
  ASSERT_EQ(sys->CloseObject(os), ts::kOk);
  const std::string marked = "Subject: Hello\r\nX-SpamFlt-Status: Spam\r\n\r\nbody";
  EXPECT_EQ(Read(io), marked);
  EXPECT_EQ(Narrow(View(io), ts::pgMESSAGE_HEADERS),
            "Subject: Hello\r\nX-SpamFlt-Status: Spam\r\n");
  // Reading the stream and its headers does not count as a flush.
  EXPECT_EQ(host::MessageStream::Of(io)->FlushCount(), 0u);
  EXPECT_EQ(Flush(io), marked);
  EXPECT_EQ(host::MessageStream::Of(io)->FlushCount(), 1u);
}

TEST_F(MessageEdit, LineBreaksInAValueBecomeSpaces) {
  hOBJECT os = View(Stream("Subject: x\r\n\r\n"));
  // CR LF counts as one break and gives one space, and a lone LF or CR gives one each. A value
  // therefore cannot start a field of its own: "Injected: b" stays inside X-Note.
  ASSERT_EQ(Set(os, ts::pgMESSAGE_SUBJECT, u"one\r\ntwo\nthree\rfour"), ts::kOk);
  ASSERT_EQ(Set(os, ts::pgMESSAGE_X_PROP_APP, u"X-Note: a\r\nInjected: b"), ts::kOk);
  EXPECT_EQ(Narrow(os, ts::pgMESSAGE_HEADERS),
            "Subject: one two three four\r\nX-Note: a Injected: b\r\n");
}

TEST_F(MessageEdit, NonAsciiValuesAreWrittenAsFoldedEncodedWords) {
  hOBJECT io = Stream("Subject: old\r\nDate: today\r\n\r\nbody\r\n");
  hOBJECT os = View(io);
  // One round is 17 bytes in UTF-8, so eight rounds and the prefix make 147 bytes or 196 base64
  // characters. That cannot fit on one line and forces folding.
  std::u16string subject = u"[!! SPAM]  ";
  for (int i = 0; i < 8; ++i) subject += u"\u0421\u043a\u0438\u0434\u043a\u0430 \u2014 ";
  const std::u16string status = u"verdict \u00fcbrigens";
  ASSERT_EQ(Set(os, ts::pgMESSAGE_SUBJECT, subject), ts::kOk);
  ASSERT_EQ(Set(os, ts::pgMESSAGE_X_PROP_APP, u"X-QIVFlt-Status: " + status), ts::kOk);
  // This read comes before the flush, and the checks below then look at the bytes actually
  // written.
  EXPECT_EQ(Text(os, ts::pgMESSAGE_SUBJECT), subject);

  const std::string written = Flush(io);
  const size_t end = written.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(written.substr(end), "\r\n\r\nbody\r\n");
  // The extra 2 keeps the CR LF of the last header line, so the loop below finds a line end for
  // each line and stops exactly at the end of the block.
  const std::string block = written.substr(0, end + 2);
  size_t lines = 0;
  for (size_t pos = 0; pos < block.size(); ++lines) {
    const size_t eol = block.find("\r\n", pos);
    const std::string line = block.substr(pos, eol - pos);
    SCOPED_TRACE(line);
    EXPECT_LT(line.size(), 78u);
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
    pos = eol + 2;
  }
  // Date and the status field take one line each, as the last check confirms, which leaves at
  // least three for the subject.
  EXPECT_GT(lines, 4u);  // the subject took several lines
  EXPECT_EQ(block.find("Subject: =?UTF-8?B?"), 0u);
  EXPECT_NE(block.find("\r\nDate: today\r\nX-QIVFlt-Status: =?UTF-8?Q?verdict_=C3=BCbrigens?="),
            std::string::npos);
}

// One flush: the bytes put in, an edit made through a fresh view, and the exact bytes expected
// out.
struct FlushCase {
  const char* what;
  std::string original;
  std::function<void(MessageEdit&, hOBJECT)> edit;  // null: no change
  std::string written;
};

TEST_F(MessageEdit, FlushKeepsEveryByteOutsideTheChangedLines) {
  const std::string offer = ReadFixture("offer_crlf.eml");
  const std::string lf = ReadFixture("bare_lf.eml");
  const std::string mbox = ReadFixture("mbox_envelope.eml");
  // Builds the expected bytes from the fixture itself. If the anchor text is not found, find
  // returns npos and insert throws, so a changed fixture shows up at once. The same holds for
  // replace below.
  auto insert = [](std::string s, const std::string& before, const std::string& text) {
    return s.insert(s.find(before), text);
  };
  auto replace = [](std::string s, const std::string& old, const std::string& text) {
    return s.replace(s.find(old), old.size(), text);
  };
  // Returns an edit that sets one header line. The inner function holds only the pointer, which
  // stays valid because the rows pass string literals. It returns void, as ASSERT_EQ requires.
  auto set = [](const char16_t* text) {
    return [text](MessageEdit& t, hOBJECT os) {
      ASSERT_EQ(t.Set(os, ts::pgMESSAGE_X_PROP_SET, text), ts::kOk);
    };
  };
  auto subject = [](const char16_t* text) {
    return [text](MessageEdit& t, hOBJECT os) {
      ASSERT_EQ(t.Set(os, ts::pgMESSAGE_SUBJECT, text), ts::kOk);
    };
  };
  // The subject as it stands in the fixture, folded over two lines. It must match byte for byte,
  // and replacing the field has to remove both lines.
  const std::string offer_subject =
      "Subject: =?UTF-8?B?V29jaGVuZW5kZS1BbmdlYm90?=\r\n =?UTF-8?Q?:_50%_auf_K=C3=A4se?=\r\n";
  // An added line takes the line end of the header line before it, not that of the message as a
  // whole: after "B: 2\n" the new "C: 3" ends in a bare LF although A and the body use CR LF. The
  // anchors start at the last header line's own end, so the inserted text brings its line end in
  // front.
  const FlushCase cases[] = {
      {"CR LF message unchanged", offer, nullptr, offer},
      {"bare LF message unchanged", lf, nullptr, lf},
      {"mbox copy unchanged", mbox, nullptr, mbox},
      {"mixed line ends unchanged", "A: 1\r\nB: 2\n\nbody\r\nmore\n", nullptr,
       "A: 1\r\nB: 2\n\nbody\r\nmore\n"},
      {"folded subject replaced", offer, subject(u"[!! SPAM]  Sale"),
       replace(offer, offer_subject, "Subject: [!! SPAM]  Sale\r\n")},
      {"line added to a CR LF message", offer, set(u"X-SpamFlt-Status: Spam"),
       insert(offer, "\r\n\r\nHallo", "\r\nX-SpamFlt-Status: Spam")},
      {"line added in the bare LF convention", lf, set(u"X-SpamFlt-Status: Spam"),
       insert(lf, "\n\nBody", "\nX-SpamFlt-Status: Spam")},
      {"line replaced in the bare LF convention", lf, subject(u"Re: hi"),
       replace(lf, "Subject: =?koi8-r?B?8NLJ18XU?=\n", "Subject: Re: hi\n")},
      {"line added after a bare LF header line in a mixed message", "A: 1\r\nB: 2\n\nbody\r\n",
       set(u"C: 3"), "A: 1\r\nB: 2\nC: 3\n\nbody\r\n"},
      {"mbox copy gains a line", mbox, set(u"X-SpamFlt-Status: Spam"),
       insert(mbox, "\n\nbody", "\nX-SpamFlt-Status: Spam")},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.what);
    hOBJECT io = Stream(c.original);
    if (c.edit) c.edit(*this, View(io));
    EXPECT_EQ(Flush(io), c.written);
    // Opening, parsing and flushing must not mark the document as changed. That flag is checked
    // only for rows without an edit.
    if (!c.edit) {
      EXPECT_FALSE(host::MessageStream::Of(io)->Document()->Changed());
    }
    sys->CloseObject(io);
  }
}

TEST_F(MessageEdit, AFileStreamIsWrittenBackOnlyWhenChanged) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "as_host_message_flush.eml";
  // The stream that writes the fixture lives in its own block and is closed there, so the bytes
  // are on disk before Open reads them.
  const std::string lf = ReadFixture("bare_lf.eml");
  { std::ofstream(path, std::ios::binary) << lf; }
  // Binary mode keeps the line ends as stored. Text mode on Windows would turn CR LF into LF and
  // hide a difference.
  auto file_bytes = [&] {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };

  hOBJECT io = nullptr;
  ASSERT_EQ(host::MessageStream::Open(host, root, path, &io), ts::kOk);
  std::filesystem::remove(path);  // an unchanged flush must not write it again
  ASSERT_EQ(Io(io)->Flush(io), ts::kOk);
  EXPECT_FALSE(std::filesystem::exists(path));

  // The file is gone by now, so the next flush has to create it again and write the whole message,
  // body included, from what the stream holds.
  ASSERT_EQ(Set(View(io), ts::pgMESSAGE_X_PROP_SET, u"X-SpamFlt-Status: Spam"), ts::kOk);
  ASSERT_EQ(Io(io)->Flush(io), ts::kOk);
  std::string expected = lf;
  expected.insert(expected.find("\n\nBody"), "\nX-SpamFlt-Status: Spam");
  EXPECT_EQ(file_bytes(), expected);
  std::filesystem::remove(path);

  // Starts as a value other than null, so the last check proves that a failed Open resets the
  // handle. The file was removed just above, which makes the path missing.
  hOBJECT missing = reinterpret_cast<hOBJECT>(1);
  EXPECT_EQ(host::MessageStream::Open(host, root, path, &missing), ts::errNotFound);
  EXPECT_EQ(missing, nullptr);
}

}  // namespace
