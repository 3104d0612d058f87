/*
 * Checks how URLs are found in plain text and how a host is read from a URL. The table cases run
 * as separate named tests, each comparing the URLs cut out of its text with an expected list in
 * order. Further tests cover the cap on the number of results and the host forms UrlHost must
 * handle.
 */
#include "services/engine/mime/text_urls.h"

#include <gtest/gtest.h>

#include "tests/engine_mime/mime_test_util.h"

namespace engine::mime {
namespace {

struct UrlCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  std::string text;
  std::vector<std::string> urls;
};

class TextUrlsTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(TextUrlsTest, FindsWhatAReaderLinks) {
  const UrlCase& c = GetParam();
  std::vector<std::string> got;
  // A result is a position and a size in bytes within the text, not a copy, so the URL is cut out
  // here. The cap of 100 is far above what a case contains.
  for (const TextUrl& u : FindTextUrls(c.text, 100)) got.push_back(c.text.substr(u.begin, u.size));
  EXPECT_EQ(got, c.urls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextUrlsTest,
    ::testing::Values(
        UrlCase{"Schemes",
                "a http://a.example b HTTPS://B.example/x ftp://c.example ftps://d.x",
                {"http://a.example", "HTTPS://B.example/x", "ftp://c.example", "ftps://d.x"}},
        UrlCase{"Www", "go to www.example.com/path?q=1 now", {"www.example.com/path?q=1"}},
        UrlCase{"WwwNotInsideAWordOrHost",
                "awww.x.com mail@www.x.com a.www.x.com /www.x.com -www.x.com",
                {}},
        UrlCase{"SchemeNotInsideAWord", "xhttp://a.example 1http://b.example", {}},
        UrlCase{"SchemeAfterPunctuation",
                "(http://a.example) \"http://b.example\" <http://c.x>",
                {"http://a.example", "http://b.example", "http://c.x"}},
        UrlCase{"TrailingPunctuationDropped",
                "See http://a.example/x. Or http://b.example/y, http://c.example/z!? end",
                {"http://a.example/x", "http://b.example/y", "http://c.example/z"}},
        UrlCase{"BalancedBracketKept",
                "http://w.example/A_(b) and (http://w.example/C_(d)).",
                {"http://w.example/A_(b)", "http://w.example/C_(d)"}},
        UrlCase{"UnbalancedClosersDropped",
                "[http://a.example/x] {http://b.example}",
                {"http://a.example/x", "http://b.example"}},
        UrlCase{"QuoteDroppedWhenUnbalanced",
                "'http://a.example/x' and http://b.example/it's",
                {"http://a.example/x", "http://b.example/it's"}},
        UrlCase{"NoHostNoUrl", "http:// and www. and http://.", {}},
        UrlCase{"IdnHost", "http://пример.испытание/путь ok", {"http://пример.испытание/путь"}},
        UrlCase{"CjkPunctuationEnds",
                "请访问www.example.cn。谢谢 http://a.example、b",
                {"www.example.cn", "http://a.example"}},
        UrlCase{"NoBreakSpaceEnds", "http://a.example\xc2\xa0next", {"http://a.example"}},
        UrlCase{"UrlInsideUrlIsOne",
                "www.a.example/r?u=http://b.example/",
                {"www.a.example/r?u=http://b.example/"}},
        UrlCase{"Ipv6Host", "http://[2001:db8::1]:80/x", {"http://[2001:db8::1]:80/x"}}),
    testing::CaseName());

// Ten URLs with a cap of 3 give 3; a cap above the number present gives them all.
TEST(FindTextUrls, StopsAtTheCount) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "http://h" + std::to_string(i) + ".example ";
  EXPECT_EQ(FindTextUrls(text, 3).size(), 3u);
  EXPECT_EQ(FindTextUrls(text, 100).size(), 10u);
}

// The host comes out in lower case without user, port or final dot, and an IPv6 address keeps its
// brackets. A backslash ends the host as a slash does, so in the row with evil.example the later @
// does not turn the host into good.example. Without a web host the result is empty.
TEST(UrlHost, ReadsTheHostOfEveryForm) {
  const struct {
    std::string url;
    std::string host;
  } cases[] = {
      {"http://Example.COM/path", "example.com"},
      {"https://user:pw@host.example:8443/x?y#z", "host.example"},
      {"www.Example.org/path", "www.example.org"},
      {"http://host.example./", "host.example"},
      {"http://[2001:db8::1]:80/", "[2001:db8::1]"},
      {"http://evil.example\\@good.example/", "evil.example"},
      {"mailto:a@b.example", ""},
      {"relative/path", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlHost(c.url), c.host);
  }
}

}  // namespace
}  // namespace engine::mime
