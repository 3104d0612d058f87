/*
 * Checks how many leading bytes of a message ParserInputSize lets through to the parser, given
 * limits on parts and header fields. A message within the limits gives its full size and leaves
 * cuts at 0; one over them gives the offset where the input is to end and sets the matching flag.
 * Small builders write messages that lie exactly at a limit or just past it.
 */
#include "services/engine/mime/parser_input.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::mime {
namespace {

// A multipart message with `children` parts: its delimiter lines, the closing one included,
// are children + 1.
std::string Multipart(size_t children, const std::string& boundary_parameter = "b") {
  // The parameter changes what the header declares; the delimiter lines stay --b, so a test can
  // make the two disagree.
  std::string m = "Content-Type: multipart/mixed; boundary=" + boundary_parameter + "\n\n";
  for (size_t i = 0; i < children; ++i) m += "--b\n\nx\n";
  return m + "--b--\n";
}

ScanLimits Limits(size_t parts, size_t header_lines = 100) {
  ScanLimits limits;
  limits.max_parts = parts;
  limits.max_header_lines = header_lines;
  return limits;
}

// Four children make five delimiter lines with the closing one, which just fits. With five
// children the sixth line is the closing one, and the input ends right before it.
TEST(ParserInputSize, PartStartsHoldAtTheLimit) {
  uint32_t cuts = 0;
  const std::string fits = Multipart(4);
  EXPECT_EQ(ParserInputSize(fits, Limits(5), cuts), fits.size());
  EXPECT_EQ(cuts, 0u);

  const std::string over = Multipart(5);
  EXPECT_EQ(ParserInputSize(over, Limits(5), cuts), over.rfind("--b--"));
  EXPECT_EQ(cuts, uint32_t{kCutParts});
}

// Two children use up the limit of 3 exactly, so a single inserted line taken for a delimiter
// would cause a cut.
TEST(ParserInputSize, DashLinesOfTextDoNotCount) {
  std::string m = Multipart(2);
  m.insert(m.find("x\n") + 2, "-- \n-----\n--\n--c\n-----\n--------\n");
  uint32_t cuts = 0;
  EXPECT_EQ(ParserInputSize(m, Limits(3), cuts), m.size());
  EXPECT_EQ(cuts, 0u);
}

TEST(ParserInputSize, EveryDashLineCountsWhenABoundaryCannotBeRead) {
  // An RFC 2231 continuation hides the boundary from the quick reading.
  std::string m = Multipart(1, "\"x\"; boundary*0=b");
  m.insert(m.find("x\n") + 2, "--a\n--a\n--a\n");
  uint32_t cuts = 0;
  // Five dash lines stand against a limit of 3. The test asks for a cut but does not fix its
  // place.
  EXPECT_LT(ParserInputSize(m, Limits(3), cuts), m.size());
  EXPECT_EQ(cuts, uint32_t{kCutParts});
}

TEST(ParserInputSize, EmbeddedMessagesCount) {
  const auto nested = [](size_t depth) {
    std::string m;
    for (size_t i = 0; i < depth; ++i) m += "Content-Type: message/rfc822\n\n";
    return m + "text\n";
  };
  uint32_t cuts = 0;
  const std::string fits = nested(3);
  EXPECT_EQ(ParserInputSize(fits, Limits(3), cuts), fits.size());
  EXPECT_EQ(cuts, 0u);
  const std::string over = nested(4);
  // The cut falls at the start of the fourth header block, so three whole blocks pass.
  EXPECT_EQ(ParserInputSize(over, Limits(3), cuts),
            3 * std::string("Content-Type: message/rfc822\n\n").size());
  EXPECT_EQ(cuts, uint32_t{kCutParts});
}

TEST(ParserInputSize, HeaderFieldsHoldAtTheLimit) {
  uint32_t cuts = 0;
  // The line below B starts with a space, so it continues B and is no field, although it has a
  // colon.
  const std::string fits = "A: 1\nB: 2\n folded: not a field\nC : 3\n\nbody\n";
  EXPECT_EQ(ParserInputSize(fits, Limits(10, 3), cuts), fits.size());
  EXPECT_EQ(cuts, 0u);
  const std::string over = "A: 1\nB: 2\nC: 3\nD: 4\n\nbody\n";
  EXPECT_EQ(ParserInputSize(over, Limits(10, 3), cuts), over.find("D:"));
  EXPECT_EQ(cuts, uint32_t{kCutHeaderLines});
}

}  // namespace
}  // namespace engine::mime
