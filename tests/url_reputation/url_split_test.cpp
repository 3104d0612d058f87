// Splitting URLs as a browser reads them, including the spellings that hide where a link goes.
#include <gtest/gtest.h>

#include <string>

#include "services/url_reputation/url_split.h"

namespace {

using url_reputation::kMaxUrlBytes;
using url_reputation::SplitUrl;

struct SplitCase {
  const char* url;
  bool splits;
  const char* scheme = "";
  const char* userinfo = "";
  const char* host = "";
  const char* port = "";
  const char* path = "";
  const char* query = "";
  const char* fragment = "";
  bool web = false;
};

TEST(SplitUrl, FindsEachPieceWhereABrowserWould) {
  const SplitCase cases[] = {
      {"http://www.example.com/a/b?x=1#top", true, "http", "", "www.example.com", "", "/a/b",
       "?x=1", "#top", true},
      {"HTTPS://Example.COM:8443", true, "HTTPS", "", "Example.COM", "8443", "", "", "", true},
      // The host follows the last at-sign; what stands before it is only shown.
      {"http://bank.example@evil.example/x", true, "http", "bank.example", "evil.example", "", "/x",
       "", "", true},
      {"http://a@b@evil.example/", true, "http", "a@b", "evil.example", "", "/", "", "", true},
      {"http://user:pass@ftp.example.org:21/", true, "http", "user:pass", "ftp.example.org", "21",
       "/", "", "", true},
      // Backslashes and missing slashes after a web scheme still lead to the host.
      {"http:\\\\evil.example\\login", true, "http", "", "evil.example", "", "\\login", "", "",
       true},
      {"http:evil.example/x", true, "http", "", "evil.example", "", "/x", "", "", true},
      {"http://[2001:db8::1]:8080/p", true, "http", "", "[2001:db8::1]", "8080", "/p", "", "",
       true},
      {"  http://example.com/ \r\n", true, "http", "", "example.com", "", "/", "", "", true},
      {"www.example.com/offer?id=2", true, "", "", "www.example.com", "", "/offer", "?id=2", "",
       true},
      {"//cdn.example.net/x.js", true, "", "", "cdn.example.net", "", "/x.js", "", "", true},
      {"http://example.com?q#f", true, "http", "", "example.com", "", "", "?q", "#f", true},
      // Opaque schemes have no host, whatever follows them.
      {"mailto:someone@example.com", true, "mailto", "", "", "", "someone@example.com", "", "",
       false},
      {"data:text/html;base64,PGh0bWw+", true, "data", "", "", "", "text/html;base64,PGh0bWw+", "",
       "", false},
      {"http://example.com:80a/", false},
      {"http:///path", true, "http", "", "path", "", "", "", "", true},
      {"http://[2001:db8::1/", false},
      {"http://[2001:db8::1]x/", false},
      {"", false},
      {" \t ", false},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parts = SplitUrl(c.url);
    ASSERT_EQ(parts.has_value(), c.splits);
    if (!c.splits) continue;
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->userinfo, c.userinfo);
    EXPECT_EQ(parts->has_userinfo, std::string(c.url).find('@') != std::string::npos && c.web);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->query, c.query);
    EXPECT_EQ(parts->fragment, c.fragment);
    EXPECT_EQ(parts->web_scheme, c.web);
    EXPECT_EQ(parts->has_authority, c.web);
  }
}

TEST(SplitUrl, ReadsOnlyTheFirstBytesOfAnOverlongUrl) {
  const std::string head = "http://example.com/";
  for (size_t length : {kMaxUrlBytes, kMaxUrlBytes + 1, kMaxUrlBytes * 4}) {
    SCOPED_TRACE(length);
    // Copied into a buffer of its exact size, so a read past the end shows under ASan.
    const std::string url = head + std::string(length - head.size(), 'a');
    const std::unique_ptr<char[]> exact(new char[url.size()]);
    std::copy(url.begin(), url.end(), exact.get());
    const auto parts = SplitUrl(std::string_view(exact.get(), url.size()));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->host, "example.com");
    EXPECT_EQ(parts->path.size(), kMaxUrlBytes - head.size() + 1);
  }
}

}  // namespace
