#include <gtest/gtest.h>

#include <string>

#include "plugin/legacy/mail/helpers/product_action_provider/report_time.h"
#include "plugin/legacy/mail/helpers/product_action_provider/url_hash.h"

namespace {

using ot::helpers::ToReportTime;
using ot::helpers::UrlHash;

TEST(ReportTime, SecondsSince1970ModuloTwoToThe64) {
  struct Row {
    tQWORD host_time;
    tDWORD seconds;
  };
  constexpr tQWORD kEpoch = 6213559680000000000ull;  // 1970-01-01 in 10 ns units since year 1
  const Row rows[] = {
      {0, 0},                                // the host could not tell the time
      {kEpoch, 0},                           //
      {kEpoch + 99999999, 0},                // the division truncates
      {kEpoch + 100000000, 1},               //
      {6384489120000000000ull, 1709294400},  // 2024-03-01 12:00:00
      {1, 2072759649},                       // before 1970: the sum wraps, low 32 bits kept
      {~tQWORD{0}, 2072759649},              //
      {kEpoch + ((tQWORD{1} << 32) + 5) * 100000000, 5},  // past 2106 only the low half stays
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.host_time));
    EXPECT_EQ(ToReportTime(row.host_time), row.seconds);
  }
}

// Reference digests from an independent MD5 implementation, folded by hand.
TEST(UrlHash, FoldsTheMd5OfTheUtf16LittleEndianText) {
  struct Row {
    std::u16string url;
    tQWORD hash;
  };
  const Row rows[] = {
      {u"", 0x7af0f86341859d3dull},  // d41d8cd98f00b204e9800998ecf8427e
      {u"http://example.com/", 0x2c281f3df7b74127ull},
      {u"http://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/\u043f\u0443\u0442\u044c",
       0x9f9caf16fa5976faull},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.url.size()) + " characters");
    EXPECT_EQ(UrlHash(row.url), row.hash);
  }
  EXPECT_NE(UrlHash(u"http://example.com/"), UrlHash(u"http://example.com"));
  EXPECT_NE(UrlHash(u"http://example.com/"), UrlHash(u"HTTP://example.com/"));
}

}  // namespace
