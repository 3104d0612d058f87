/*
 * Feeds whole messages to ParseMessage and checks the Message that comes back: its flat list of
 * parts, its links, headers, addresses and the text a reader would see. Inputs are fixture files
 * or strings put together by small helpers that write multipart and nested messages.
 * DecodedContent takes a part together with the message that holds it, so the tests keep both at
 * hand. One table sets a single limit in ScanLimits per row and expects the matching bit in cuts,
 * and the last test repeats parses on several threads against results taken beforehand.
 */
#include "services/engine/mime/message.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <thread>

#include "services/engine/mime/gmime_support.h"
#include "tests/engine_mime/mime_test_util.h"

namespace engine::mime {
namespace {

using testing::Fixture;

// The transfer-decoded body of a single-part message as the MIME library decodes it.
std::string LibraryDecodedBody(const std::string& message) {
  // GMime has to be initialised before its objects are created, so this comes ahead of the first
  // library call.
  EnsureMimeLibrary();
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectPtr<GMimeMessage> m(g_mime_parser_construct_message(parser.get(), nullptr));
  // The part and its content are borrowed from the message, so they get no owning pointer and stay
  // valid just as long as m. The cast fits a single-part message; a multipart has no content
  // wrapper of this kind.
  GMimeDataWrapper* content =
      g_mime_part_get_content(GMIME_PART(g_mime_message_get_mime_part(m.get())));
  GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  // Writing the wrapper out undoes the transfer encoding, so the stream receives decoded bytes.
  g_mime_data_wrapper_write_to_stream(content, out.get());
  // The byte array belongs to the memory stream and is copied into the result before out is
  // released. The length goes with it because decoded bytes may contain zeros.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Parts are listed in the order they open, a container before its children, so a parent's index is
// smaller than its child's. For example part 5, the image, has parent 3, which has parent 1, which
// has parent 0, and that makes its depth 3.
TEST(ParseMessage, ListsThePartsOfANestedMessage) {
  const Message m = ParseMessage(Fixture("structure.eml"));
  const struct {
    PartType type;
    const char* content_type;
    // Index of the enclosing part in the same list, or -1 for the outermost part.
    int32_t parent;
    uint32_t depth;
  } want[] = {
      {PartType::kContainer, "multipart/mixed", -1, 0},
      {PartType::kContainer, "multipart/alternative", 0, 1},
      {PartType::kOtherText, "text/plain", 1, 2},
      {PartType::kContainer, "multipart/related", 1, 2},
      {PartType::kText, "text/html", 3, 3},
      {PartType::kImage, "image/png", 3, 3},
      {PartType::kMessage, "message/rfc822", 0, 1},
      {PartType::kOtherText, "text/plain", 6, 2},
      {PartType::kAttachment, "application/octet-stream", 0, 1},
  };
  // A fatal check, because the loop below indexes m.parts by the table's size.
  ASSERT_EQ(m.parts.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.parts[i].index, i);
    EXPECT_EQ(m.parts[i].type, want[i].type);
    EXPECT_EQ(m.parts[i].content_type, want[i].content_type);
    EXPECT_EQ(m.parts[i].parent, want[i].parent);
    EXPECT_EQ(m.parts[i].depth, want[i].depth);
  }
  EXPECT_EQ(m.cuts, 0u);
  // The HTML part is the one a reader shows, so it alone has the type kText. The plain alternative
  // and the text of the embedded message are kOtherText, yet their text is still read.
  EXPECT_EQ(m.text_part, 4);
  EXPECT_EQ(m.Text(), "Café prices\nhttp://shop.example/");
  // The text is UTF-8 whatever charset the part was sent in; text_charset keeps the name of the
  // original one.
  EXPECT_EQ(m.parts[2].text, "Café prices: see http://shop.example/offers.");
  EXPECT_EQ(m.parts[2].text_charset, "windows-1252");
  EXPECT_EQ(m.parts[7].text, "Inner text.");
  EXPECT_EQ(m.parts[8].filename, "x.bin");
  EXPECT_TRUE(m.parts[8].attachment);
  EXPECT_EQ(DecodedContent(m, m.parts[5]), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(m.RawBodyOf(m.parts[8]), "binary");
  // A container has no content of its own, so decoding it gives an empty string.
  EXPECT_EQ(DecodedContent(m, m.parts[0]), "");
}

// Links come in part order. The text field is filled for an anchor and stays empty for a URL found
// in running text.
TEST(ParseMessage, CollectsLinksOfEveryTextPart) {
  const Message m = ParseMessage(Fixture("structure.eml"));
  const struct {
    LinkKind kind;
    const char* url;
    const char* text;
    // Index into m.parts of the part the link was found in. Part 4 gives two links for one anchor:
    // its target, and the URL that its visible text spells out.
    uint32_t part;
  } want[] = {
      {LinkKind::kText, "http://shop.example/offers", "", 2},
      // The visible text names another host than the target: what phishing looks like.
      {LinkKind::kAnchor, "http://evil.example/login", "http://shop.example/", 4},
      {LinkKind::kText, "http://shop.example/", "", 4},
  };
  ASSERT_EQ(m.links.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.links[i].kind, want[i].kind);
    EXPECT_EQ(m.links[i].url, want[i].url);
    EXPECT_EQ(m.links[i].text, want[i].text);
    EXPECT_EQ(m.links[i].part, want[i].part);
  }
  EXPECT_EQ(m.Urls(),
            (std::vector<std::string>{"http://shop.example/offers", "http://evil.example/login",
                                      "http://shop.example/"}));
  EXPECT_EQ(m.html.parts, 1u);
  EXPECT_EQ(m.html.anchors, 1u);
  EXPECT_EQ(m.html.images, 1u);
}

// Besides the order of the names, this pins lookup without regard to letter case and the split of
// the input into raw headers and raw body.
TEST(ParseMessage, KeepsTheHeaderBlockInOrder) {
  const std::string raw = Fixture("structure.eml");
  const Message m = ParseMessage(raw);
  std::vector<std::string> names;
  for (const Header& h : m.headers) names.push_back(h.name);
  // The library keeps Content-Type with the part; it is put back in its place.
  EXPECT_EQ(names,
            (std::vector<std::string>{"From", "To", "Subject", "MIME-Version", "Content-Type"}));
  // The raw value keeps its parameter and quotes as written, and a lower-case name finds the
  // field.
  EXPECT_EQ(m.Find("content-type")->raw, "multipart/mixed; boundary=\"outer\"");
  EXPECT_EQ(m.Subject(), "Structure");
  // The header block includes the blank line that ends it, hence the 2 added to the position of
  // the first line feed; the body starts right after it.
  EXPECT_EQ(m.RawHeaders(), raw.substr(0, raw.find("\n\n") + 2));
  EXPECT_TRUE(m.RawBody().starts_with("This is a multi-part message"));
  ASSERT_EQ(m.from.size(), 1u);
  EXPECT_EQ(m.from[0].name, "Shop");
  EXPECT_EQ(m.from[0].address, "news@shop.example");
  EXPECT_EQ(m.input_size, raw.size());
}

// White space between two adjacent encoded words is not part of the text, so the pieces join
// without a gap.
TEST(ParseMessage, ReadsAdjacentEncodedWordsWhole) {
  const Message m = ParseMessage(Fixture("adjacent_encoded_words.eml"));
  EXPECT_EQ(m.Subject(), "Grüße aus München");
  ASSERT_EQ(m.from.size(), 1u);
  EXPECT_EQ(m.from[0].name, "Jörg Müller");
  // There are two recipients, not three: the comma in "Doe, Jane" belongs to a display name and
  // does not separate addresses.
  ASSERT_EQ(m.to.size(), 2u);
  EXPECT_EQ(m.to[0].name, "Doe, Jane");
  EXPECT_EQ(m.to[1].name, "André");
  ASSERT_EQ(m.parts.size(), 3u);
  EXPECT_EQ(m.parts[2].filename, "Rechnung März.pdf");
  EXPECT_EQ(DecodedContent(m, m.parts[2]), "%PDF-1.4\n");
}

// Base64 padding normally marks the end of the data, but here more data follows it. Text() must
// contain what comes after the first padding as well.
TEST(ParseMessage, DecodesBase64WrittenInPaddedPieces) {
  const std::string raw = Fixture("base64_pieces.eml");
  const Message m = ParseMessage(raw);
  EXPECT_EQ(m.Text(), "First line\nSecond line.\nTail");
  // Pins that the library stops at the first padding. This check fails once the library reads on,
  // and the message below says what that means for DecodeBase64.
  EXPECT_EQ(LibraryDecodedBody(raw), "First line\n")
      << "the library now decodes padded pieces itself; DecodeBase64 may go";
}

// Which part a reader shows as the message's text.
TEST(ParseMessage, ChoosesTheTextAReaderShows) {
  // Writes headers, a blank line and the body. The final line feed is there for the delimiter that
  // follows and does not count as body.
  const auto part = [](const std::string& headers, const std::string& body) {
    return headers + "\n\n" + body + "\n";
  };
  // The boundary is made from the subtype, so "mixed" gives delimiter lines of --=mixed and a
  // closing --=mixed--. It is quoted in the header because an equals sign may not stand in a bare
  // parameter value.
  const auto multipart = [](const std::string& subtype, const std::vector<std::string>& parts) {
    std::string m = "Content-Type: multipart/" + subtype + "; boundary=\"=" + subtype + "\"\n\n";
    for (const std::string& p : parts) m += "--=" + subtype + "\n" + p;
    return m + "--=" + subtype + "--\n";
  };
  const std::string plain = part("Content-Type: text/plain", "plain words");
  const std::string html = part("Content-Type: text/html", "<p>html words</p>");
  // Markup with nothing to read: one space and an image. It must lose to a plain alternative that
  // has words.
  const std::string blank_html = part("Content-Type: text/html", "<p> </p><img src=x>");
  const std::string text_attachment =
      part("Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt", "att");
  const std::string pdf = part("Content-Type: application/pdf", "%PDF");
  // Its headers end at the first blank line, so "Subject: inner" already belongs to the embedded
  // message.
  const std::string inner = part("Content-Type: message/rfc822", "Subject: inner\n\ninner words");
  // A part's body ends before the line break that precedes the next delimiter.
  const struct {
    // In an alternative the last version with readable text wins, so {plain, html} shows the HTML
    // and {html, plain} the plain text. In a mixed message the first inline text wins. Attached
    // text is passed over, an embedded message serves when there is no other text, and an
    // encrypted container shows nothing even with a plain part inside.
    const char* name;
    std::string message;
    std::string text;  // empty: no part of type 0
  } cases[] = {
      {"PlainOnly", "Subject: x\n\nplain words\n", "plain words\n"},
      {"NoContentType", "Subject: x\nMIME-Version: 1.0\n\nbody\n", "body\n"},
      {"HtmlOnly", "Content-Type: text/html\n\n<b>html</b> words", "html words"},
      {"AlternativeShowsHtml", multipart("alternative", {plain, html}), "html words"},
      {"AlternativeLastFirst", multipart("alternative", {html, plain}), "plain words"},
      {"BlankHtmlGivesWay", multipart("alternative", {plain, blank_html}), "plain words"},
      {"RelatedRoot", multipart("related", {html, pdf}), "html words"},
      {"MixedFirstText", multipart("mixed", {pdf, plain, html}), "plain words"},
      {"AttachedTextIsNotTheText", multipart("mixed", {text_attachment, pdf}), ""},
      {"EmbeddedMessageWhenNothingElse", multipart("mixed", {pdf, inner}), "inner words"},
      {"EncryptedShowsNothing", multipart("encrypted", {plain}), ""},
      {"SignedShowsItsContent", multipart("signed", {plain, pdf}), "plain words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Message m = ParseMessage(c.message);
    EXPECT_EQ(m.Text(), c.text);
    size_t type0 = 0;
    // The comparison adds 0 or 1, so this counts the parts typed as the message's text; there is
    // at most one.
    for (const Part& p : m.parts) type0 += p.type == PartType::kText;
    EXPECT_EQ(type0, c.text.empty() ? 0u : 1u);
    // A text_part below zero means that no part was chosen, and it must agree with Text() being
    // empty.
    EXPECT_EQ(m.text_part >= 0, !c.text.empty());
  }
}

// An mbox separator starts with "From" and a space and has no colon, so it is no header field. It
// is passed over in reading but stays in RawHeaders, which repeats the input as it came.
TEST(ParseMessage, SkipsAnMboxSeparatorLine) {
  const Message m =
      ParseMessage("From someone@example.com Mon Jan  2 10:00:00 2023\nSubject: x\n\nbody\n");
  EXPECT_EQ(m.Subject(), "x");
  EXPECT_EQ(m.Text(), "body\n");
  EXPECT_TRUE(m.RawHeaders().starts_with("From someone"));
  EXPECT_EQ(m.RawBody(), "body\n");
}

// CRLF becomes a line feed in the text, while a carriage return on its own stays. DecodedContent
// makes no such change and returns the bytes as sent.
TEST(ParseMessage, TextLinesEndInLineFeeds) {
  const Message m = ParseMessage("Subject: x\r\n\r\none\r\ntwo\rstill two\r\n");
  EXPECT_EQ(m.Text(), "one\ntwo\rstill two\n");
  EXPECT_EQ(DecodedContent(m, m.parts[0]), "one\r\ntwo\rstill two\r\n");
}

// The header bytes carry no charset of their own, so the one named for the body is used: 0xE9 is é
// in ISO-8859-1. Content-Type stands below Subject and From here, so those fields come before the
// charset they need.
TEST(ParseMessage, ReadsRawHeaderBytesInTheCharsetOfTheText) {
  const Message m = ParseMessage(
      "Subject: Caf\xe9 cr\xe8me\nFrom: Andr\xe9 <a@example.com>\n"
      "Content-Type: text/plain; charset=iso-8859-1\n\nCaf\xe9\n");
  EXPECT_EQ(m.Subject(), "Café crème");
  ASSERT_EQ(m.from.size(), 1u);
  EXPECT_EQ(m.from[0].name, "André");
  EXPECT_EQ(m.Text(), "Café\n");
}

TEST(ParseMessage, ReadsWhatIsNoMessageAsText) {
  // The last input is given with its length because a plain literal would end at the zero byte
  // after two bytes.
  for (const std::string& input :
       {std::string("just some words\n"), std::string(), std::string("\xff\xfe\x00 junk", 7)}) {
    SCOPED_TRACE(::testing::PrintToString(input));
    const Message m = ParseMessage(input);
    EXPECT_TRUE(m.headers.empty());
    // Even empty input gives one part, so there is a text part at index 0.
    ASSERT_EQ(m.parts.size(), 1u);
    EXPECT_EQ(m.text_part, 0);
    EXPECT_EQ(m.RawBody(), input);
  }
  EXPECT_EQ(ParseMessage("just some words\n").Text(), "just some words\n");
}

// One container and the given number of children, so children + 1 parts. A child starts with a
// blank line, which means no headers and the default type text/plain.
std::string FlatMultipart(size_t children, const std::string& body = "x") {
  std::string m = "Content-Type: multipart/mixed; boundary=b\n\n";
  for (size_t i = 0; i < children; ++i) m += "--b\n\n" + body + "\n";
  return m + "--b--\n";
}

// Opens one container inside another, with the boundaries b0, b1 and so on, and closes none of
// them. Nested(3) gives containers at depths 0 to 2 and the text at depth 3.
std::string Nested(size_t depth) {
  std::string m;
  for (size_t i = 0; i < depth; ++i)
    m += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
         std::to_string(i) + "\n";
  return m + "\ndeep text\n";
}

// Each limit lets exactly its number through and cuts the one after.
TEST(ParseMessage, LimitsHoldAtTheirBoundaries) {
  const std::string ten(10, 'a');
  const struct {
    const char* name;
    // Pointer to the member under test, so one loop can set a different limit for each row and
    // leave the others at their defaults.
    size_t ScanLimits::*limit;
    size_t value;
    std::string message;
    // The exact value expected in cuts: a single flag, or 0 when nothing was cut. Another limit
    // cutting as well would fail the row.
    uint32_t cut;
    // Parts that remain after the cut. Running out of total bytes drops no part: with three
    // children of ten bytes and a limit of 20, all four parts are listed.
    size_t parts;
    size_t links;
  } cases[] = {
      // The container and four children are five parts.
      {"PartsAtLimit", &ScanLimits::max_parts, 5, FlatMultipart(4), 0, 5, 0},
      {"PartsOverLimit", &ScanLimits::max_parts, 5, FlatMultipart(5), kCutParts, 5, 0},
      // Depth 3 is the fourth level: three containers and the text.
      {"DepthAtLimit", &ScanLimits::max_depth, 3, Nested(3), 0, 4, 0},
      {"DepthOverLimit", &ScanLimits::max_depth, 3, Nested(4), kCutDepth, 4, 0},
      {"PartBytesAtLimit", &ScanLimits::max_part_bytes, 10, "Subject: x\n\n" + ten, 0, 1, 0},
      {"PartBytesOverLimit", &ScanLimits::max_part_bytes, 10, "Subject: x\n\n" + ten + "b",
       kCutPartBytes, 1, 0},
      {"TotalBytesAtLimit", &ScanLimits::max_total_bytes, 20, FlatMultipart(2, ten), 0, 3, 0},
      {"TotalBytesOverLimit", &ScanLimits::max_total_bytes, 20, FlatMultipart(3, ten),
       kCutTotalBytes, 4, 0},
      {"LinksAtLimit", &ScanLimits::max_links, 2, "Subject: x\n\nhttp://a.example http://b.example",
       0, 1, 2},
      {"LinksOverLimit", &ScanLimits::max_links, 2,
       "Subject: x\n\nhttp://a.example http://b.example http://c.example", kCutLinks, 1, 2},
      {"UrlBytesAtLimit", &ScanLimits::max_url_bytes, 20, "Subject: x\n\nhttp://x.example/123 .", 0,
       1, 1},
      {"UrlBytesOverLimit", &ScanLimits::max_url_bytes, 20, "Subject: x\n\nhttp://x.example/1234 .",
       kCutUrlBytes, 1, 1},
      {"HeaderLinesAtLimit", &ScanLimits::max_header_lines, 2, "A: 1\nB: 2\n\nbody", 0, 1, 0},
      {"HeaderLinesOverLimit", &ScanLimits::max_header_lines, 2, "A: 1\nB: 2\nC: 3\n\nbody",
       kCutHeaderLines, 1, 0},
      {"MessageBytesAtLimit", &ScanLimits::max_message_bytes, 1000,
       "Subject: x\n\n" + std::string(988, ' '), 0, 1, 0},
      {"MessageBytesOverLimit", &ScanLimits::max_message_bytes, 1000,
       "Subject: x\n\n" + std::string(989, ' '), kCutMessageBytes, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanLimits limits;
    limits.*c.limit = c.value;
    const Message m = ParseMessage(c.message, limits);
    EXPECT_EQ(m.cuts, c.cut);
    EXPECT_EQ(m.parts.size(), c.parts);
    EXPECT_EQ(m.links.size(), c.links);
    // These bounds are checked on every row, so they must hold for the default limits as well as
    // for the one being tested.
    EXPECT_LE(m.raw.size(), limits.max_message_bytes);
    size_t text = 0;
    for (const Part& p : m.parts) {
      EXPECT_LE(p.text.size(), limits.max_part_bytes);
      text += p.text.size();
    }
    EXPECT_LE(text, limits.max_total_bytes);
    for (const Link& l : m.links) EXPECT_LE(l.url.size(), limits.max_url_bytes);
  }
}

// The total of 12 bytes is just the length of "message text". The attachment comes first in the
// message; reading in that order would spend the total on its 13 bytes and leave nothing for the
// text.
TEST(ParseMessage, InlineTextIsReadBeforeTextAttachments) {
  ScanLimits limits;
  limits.max_total_bytes = 12;
  const Message m = ParseMessage(
      "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
      "Content-Type: text/plain\nContent-Disposition: attachment\n\nattached text\n--b\n"
      "Content-Type: text/plain\n\nmessage text\n--b--\n",
      limits);
  EXPECT_EQ(m.Text(), "message text");
  EXPECT_EQ(m.parts[1].text, "");
  // The attachment stays in the list with no text and is marked as truncated, so the loss can be
  // seen on the part as well as in cuts.
  EXPECT_TRUE(m.parts[1].truncated);
  EXPECT_EQ(m.cuts, uint32_t{kCutTotalBytes});
}

// The cap counts decoded bytes: with 3 the result is "GIF", which takes four base64 letters. The
// message is one image, so no part is its text.
TEST(ParseMessage, DecodedContentIsCapped) {
  const Message m = ParseMessage(
      "Content-Type: image/gif\nContent-Transfer-Encoding: base64\n\nR0lGODlhAQABAAAAACw=\n");
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(m.parts[0].type, PartType::kImage);
  EXPECT_EQ(m.text_part, -1);
  EXPECT_EQ(DecodedContent(m, m.parts[0]).substr(0, 6), "GIF89a");
  EXPECT_EQ(DecodedContent(m, m.parts[0], 3), "GIF");
}

// The engine checks messages on many threads at once; every read must give what it gives alone.
TEST(ParseMessage, ReadsTheSameOnManyThreads) {
  const std::string inputs[] = {Fixture("structure.eml"), Fixture("adjacent_encoded_words.eml"),
                                Fixture("base64_pieces.eml")};
  std::vector<std::string> expected;
  // The expected texts are taken on this thread before the others start.
  for (const std::string& in : inputs) expected.emplace_back(ParseMessage(in).Text());
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run; the rest is shared by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round)
        for (size_t i = 0; i < std::size(inputs); ++i)
          mismatches[t] += ParseMessage(inputs[i]).Text() != expected[i];
    });
  }
  // The counters are read after all threads have ended, so reading them needs no lock.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace engine::mime
