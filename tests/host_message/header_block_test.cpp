/*
 * Checks how a message is cut into header entries and body, and how one raw field becomes its
 * value. ParseHeaderBlock returns entries that must cover the header part without a gap, up to the
 * offset where the body part starts. FieldValue then works on the bytes of a single field: it
 * drops the name, the blanks after the colon and the line ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/components/header_block.h"

namespace {

struct LayoutCase {
  const char* what;
  std::string message;
  std::vector<std::string> names;  // one per entry, "" for an entry that is no field
  size_t body;                     // where the body part starts
};

// The input in a buffer of its exact size, so that a read past its end is caught by the memory
// checkers. The layout's names point into it.
struct Exact {
  explicit Exact(const std::string& s) : bytes(s.begin(), s.end()) {}
  std::string_view view() const { return {bytes.data(), bytes.size()}; }
  std::vector<char> bytes;
};

TEST(HeaderBlock, FindsFieldsAndWhereTheBodyStarts) {
  const std::string kLong(70000, 'x');
  // The body offset points at the empty separator line, not behind it: two fields of 6 bytes each
  // give 12. An mbox envelope or a line of blanks in first place is an entry without a name, while
  // any other first line that is no field leaves the block empty at 0.
  const LayoutCase cases[] = {
      {"CR LF lines and separator", "A: 1\r\nB: 2\r\n\r\nbody", {"A", "B"}, 12},
      {"bare LF lines", "A: 1\nB: 2\n\nbody", {"A", "B"}, 10},
      {"continuation lines join their field", "A: 1\r\n 2\r\n\t3\r\nB: 4\r\n\r\n", {"A", "B"}, 20},
      {"blanks before the colon", "Subject : x\r\n\r\n", {"Subject"}, 13},
      {"name alone, colon on the next line", "From\r\n : a@b\r\nTo: c\r\n\r\n", {"From", "To"}, 21},
      {"no separator: body at the first line that is no field", "A: 1\r\nbody text\r\n", {"A"}, 6},
      {"headers only, last line without line end", "A: 1\r\nB: 2", {"A", "B"}, 10},
      {"empty message", "", {}, 0},
      {"separator first", "\r\nbody", {}, 0},
      {"mbox envelope line", "From a@b Mon Mar  2 09:15:00 2026\nA: 1\n\n", {"", "A"}, 39},
      {"envelope only first", "A: 1\nFrom a@b Mon\n\n", {"A"}, 5},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "From: a\r\n\r\n",
       {"From"},
       12},
      {"a first line of blanks", "   \nA: 1\n\n", {"", "A"}, 9},
      {"first line no field", "<html>\r\nA: 1\r\n\r\n", {}, 0},
      {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0", 10), {}, 0},
      {"a lone CR is no line end", "A: 1\rB: 2\r\n\r\n", {"A"}, 11},
      {"whitespace-only line continues", "A: 1\r\n \r\n--b\r\n", {"A"}, 9},
      {"a field over the decoding cap stays a field",
       "L: " + kLong + "\r\nS: x\r\n\r\n",
       {"L", "S"},
       kLong.size() + 11},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Exact input(c.message);
    const host::HeaderLayout layout = host::ParseHeaderBlock(input.view());
    std::vector<std::string> names;
    size_t covered = 0;
    for (const host::HeaderEntry& e : layout.entries) {
      names.emplace_back(e.name);
      // Each entry must begin where the one before ended, the first at 0, so that no byte falls
      // between entries. Without entries the covered length stays 0 and has to match the layout's
      // end.
      EXPECT_EQ(e.begin, covered);
      covered = e.end;
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(covered, layout.end);
    EXPECT_EQ(layout.end, c.body);
  }
}

TEST(HeaderBlock, FieldValueUnfoldsAndKeepsTrailingBlanks) {
  // Only the line end goes at a fold, the blank or tab after it stays: "a", " b" and "\tc" give "a
  // b\tc". A CR without LF is part of the value, even as the last byte.
  const struct {
    std::string field, value;
  } cases[] = {
      {"Subject: Hello\r\n", "Hello"},
      {"Subject:Hello\n", "Hello"},
      {"Subject: \t Hello  \r\n", "Hello  "},
      {"Subject: a\r\n b\r\n\tc\r\n", "a b\tc"},
      {"Subject:\r\n folded at once\r\n", "folded at once"},
      {"Subject : obsolete\r\n", "obsolete"},
      {"Subject: lone\rCR\r\n", "lone\rCR"},
      {"Subject: a\n b\r\n c\n", "a b c"},
      {"Subject: ends in CR\r", "ends in CR\r"},
      {"Subject:", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(host::FieldValue(c.field), c.value);
  }
}

}  // namespace
