/*
 * Checks the structure entries that are drawn from a parsed message. Each test parses a literal
 * mail, takes its readable text, passes both to ReadForStores and searches the resulting list of
 * strings. It calls the reading functions directly, with no plug-in, task or installed service.
 */
#include "services/engine/service/message_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/engine/mime/message.h"

namespace {

using engine::service::ReadableText;
using engine::service::ReadForStores;

// Compares whole entries, so "html-images:2" would not pass for "html-images:2-3".
bool Holds(const std::vector<std::string>& structure, const std::string& entry) {
  return std::find(structure.begin(), structure.end(), entry) != structure.end();
}

// For failure messages. The brackets show where an entry ends, since entries such as "text/plain
// charset:us-ascii quoted-printable" contain blanks.
std::string Joined(const std::vector<std::string>& structure) {
  std::string all;
  for (const std::string& entry : structure) all += "[" + entry + "] ";
  return all;
}

// The structure the classifier learns from comes from the one parse: the parts with their
// charsets, encodings and file name extensions, and the HTML and link counts in buckets.
TEST(MessageReading, TheStructureNamesThePartsAndCountsTheMarkup) {
  // A mixed message that holds an alternative pair and an attachment, so that nested parts are
  // covered. The "=" before the line end is a soft break of quoted-printable, and the markup lies
  // inside base64, so it can be counted only after decoding.
  const std::string mail =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
      "--inner\r\nContent-Type: text/plain; charset=us-ascii\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nSee http://a.example/ now=\r\n\r\n"
      "--inner\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      // <p><a href="http://a.example/">x</a><img src="http://b.example/i.gif"><img
      // src="http://b.example/j.gif"></p>
      "PHA+PGEgaHJlZj0iaHR0cDovL2EuZXhhbXBsZS8iPng8L2E+PGltZyBzcmM9Imh0dHA6Ly9iLmV4YW1w\r\n"
      "bGUvaS5naWYiPjxpbWcgc3JjPSJodHRwOi8vYi5leGFtcGxlL2ouZ2lmIj48L3A+\r\n"
      "--inner--\r\n"
      "--outer\r\nContent-Type: application/octet-stream; name=\"setup.exe\"\r\n"
      "Content-Disposition: attachment; filename=\"setup.exe\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nTVqQAAMAAAAEAAAA\r\n"
      "--outer--\r\n";
  const engine::mime::Message message = engine::mime::ParseMessage(mail);
  const std::vector<std::string> structure =
      ReadForStores(message, ReadableText(message), {}).structure;
  // The charset is expected in lower case though the mail writes ISO-8859-1, and setup.exe leaves
  // just its extension. One anchor is counted exactly, two images fall into the bucket 2-3, and a
  // count of zero forms is still an entry.
  for (const char* entry : {
           "multipart/mixed",
           "multipart/alternative",
           "text/plain charset:us-ascii quoted-printable",
           "text/html charset:iso-8859-1 base64",
           "application/octet-stream base64 .exe",
           "html-anchors:1",
           "html-images:2-3",
           "html-forms:0",
       })
    EXPECT_TRUE(Holds(structure, entry)) << entry << " in " << Joined(structure);
  // Three links at least (text, anchor, two images), whatever the reader makes of repeats.
  EXPECT_TRUE(Holds(structure, "links:2-3") || Holds(structure, "links:4-7")) << Joined(structure);
}

// Without an HTML part the html- entries are missing altogether, whereas an HTML part without
// forms yields "html-forms:0". The link count is present either way.
TEST(MessageReading, APlainMessageHasNoHtmlCounts) {
  const engine::mime::Message message =
      engine::mime::ParseMessage("From: a@example.com\r\nSubject: s\r\n\r\nHello there\r\n");
  const std::vector<std::string> structure =
      ReadForStores(message, ReadableText(message), {}).structure;
  EXPECT_TRUE(Holds(structure, "links:0")) << Joined(structure);
  EXPECT_TRUE(std::none_of(structure.begin(), structure.end(), [](const std::string& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return e.rfind("html-", 0) == 0;
  })) << Joined(structure);
}

}  // namespace
