// Status lines as the engine writes them into the mail: one line, no control character, at
// most kMaxStatusTextBytes, never a UTF-8 character cut in two, no trailing blanks.
#include <gtest/gtest.h>

#include <string>

#include "services/engine/service/decision.h"

namespace engine_service_test {
namespace {

using engine::service::kMaxStatusTextBytes;
using engine::service::StatusLine;

TEST(StatusLine, OneCleanLineCutAtACharacterBoundary) {
  const std::string a(kMaxStatusTextBytes, 'a');
  const std::string short_a(kMaxStatusTextBytes - 1, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"control characters become blanks", "rule X\r\n1.0:\tsays\x7F so", "rule X  1.0: says  so"},
      {"exactly the limit stays whole", a, a},
      {"longer is cut at the limit", a + "bcd", a},
      // "é" is two bytes; the one that would straddle the limit goes whole.
      {"a character across the limit is dropped", short_a + "\xC3\xA9xyz", short_a},
      {"a character that ends at the limit stays", short_a.substr(1) + "\xC3\xA9xyz",
       short_a.substr(1) + "\xC3\xA9"},
      {"trailing blanks and line ends go", "spam 99%  \r\n", "spam 99%"},
      {"blanks before the cut go too", std::string(kMaxStatusTextBytes - 2, 'a') + "  \n\nzz",
       std::string(kMaxStatusTextBytes - 2, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = StatusLine(c.text);
    EXPECT_EQ(line, c.line);
    EXPECT_LE(line.size(), kMaxStatusTextBytes);
  }
}

}  // namespace
}  // namespace engine_service_test
