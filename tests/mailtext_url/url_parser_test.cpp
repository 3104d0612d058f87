// CUrlParser: the state machine, the component step and the normalised text.
#include <climits>
#include <string>
#include <vector>

#include "url_test_support.h"

namespace {

using antispam_impl::CUrlParser;
using Kind = CUrlParser::SchemeKind;
using url_test::Expected;
using url_test::ParseExact;
using url_test::Piece;
using url_test::Text;
using url_test::Utf8;

struct UrlCase {
  std::u16string_view url;
  const char16_t* text = nullptr;  // the normalised URL; null: the URL itself
  const char16_t* scheme = nullptr;
  const char16_t* user = nullptr;
  const char16_t* password = nullptr;
  const char16_t* host = nullptr;
  const char16_t* port = nullptr;
  const char16_t* path = nullptr;
  const char16_t* query = nullptr;
  const char16_t* fragment = nullptr;
  Kind kind = Kind::kOther;
  int32_t port_number = 0;
};

void ExpectParsed(CUrlParser& parser, const UrlCase& c) {
  SCOPED_TRACE(Utf8(c.url));
  ASSERT_TRUE(ParseExact(parser, c.url));
  EXPECT_EQ(Text(parser), c.text ? std::u16string(c.text) : std::u16string(c.url));
  EXPECT_EQ(Piece(parser, parser.scheme()), Expected(c.scheme));
  EXPECT_EQ(Piece(parser, parser.user()), Expected(c.user));
  EXPECT_EQ(Piece(parser, parser.password()), Expected(c.password));
  EXPECT_EQ(Piece(parser, parser.host()), Expected(c.host));
  EXPECT_EQ(Piece(parser, parser.port()), Expected(c.port));
  EXPECT_EQ(Piece(parser, parser.path()), Expected(c.path));
  EXPECT_EQ(Piece(parser, parser.query()), Expected(c.query));
  EXPECT_EQ(Piece(parser, parser.fragment()), Expected(c.fragment));
  EXPECT_EQ(parser.scheme_kind(), c.kind);
  EXPECT_EQ(parser.port_number(), c.port_number);
  EXPECT_EQ(parser.options(), 0x9FEu);
}

// One parser for a whole table, as the URL check uses it: every row also shows that nothing
// of the row before it is left behind.
void ExpectAllParsed(const std::vector<UrlCase>& cases) {
  CUrlParser parser;
  for (const UrlCase& c : cases) ExpectParsed(parser, c);
}

TEST(UrlParser, FullUrlGivesEveryComponentAtItsPlace) {
  const std::u16string url = u"http://user:pass@example.com:8080/a/b?x=1&y=2#frag";
  CUrlParser parser;
  ExpectParsed(parser, {.url = url,
                        .scheme = u"http",
                        .user = u"user",
                        .password = u"pass",
                        .host = u"example.com",
                        .port = u"8080",
                        .path = u"/a/b",
                        .query = u"?x=1&y=2",
                        .fragment = u"#frag",
                        .kind = Kind::kHttp,
                        .port_number = 8080});
  // The text is the URL itself, so every range sits where its piece is in the input.
  const auto at = [&](std::u16string_view piece) {
    const auto begin = static_cast<uint32_t>(url.find(piece));
    return CUrlParser::Range{begin, begin + static_cast<uint32_t>(piece.size())};
  };
  EXPECT_EQ(parser.scheme(), at(u"http"));
  EXPECT_EQ(parser.user(), at(u"user"));
  EXPECT_EQ(parser.password(), at(u"pass"));
  EXPECT_EQ(parser.host(), at(u"example.com"));
  EXPECT_EQ(parser.port(), at(u"8080"));
  EXPECT_EQ(parser.path(), at(u"/a/b"));
  EXPECT_EQ(parser.query(), at(u"?x=1&y=2"));
  EXPECT_EQ(parser.fragment(), at(u"#frag"));
}

TEST(UrlParser, SchemeKindNeedsTheExactLowerCaseName) {
  ExpectAllParsed({
      {.url = u"https://example.com",
       .scheme = u"https",
       .host = u"example.com",
       .kind = Kind::kHttps},
      {.url = u"ftp://files.example.org/pub/",
       .scheme = u"ftp",
       .host = u"files.example.org",
       .path = u"/pub/",
       .kind = Kind::kFtp},
      {.url = u"ftps://example.net/",
       .scheme = u"ftps",
       .host = u"example.net",
       .path = u"/",
       .kind = Kind::kFtps},
      {.url = u"http://example.com",
       .scheme = u"http",
       .host = u"example.com",
       .kind = Kind::kHttp},
      {.url = u"HTTP://example.com/", .scheme = u"HTTP", .host = u"example.com", .path = u"/"},
      {.url = u"ht://example.com", .scheme = u"ht", .host = u"example.com"},
      {.url = u"httpss://example.com", .scheme = u"httpss", .host = u"example.com"},
      {.url = u"ftpx://example.com", .scheme = u"ftpx", .host = u"example.com"},
  });
}

TEST(UrlParser, UrlsWithoutSchemeStartWithTheirHost) {
  ExpectAllParsed({
      {.url = u"www.example.com/index.html", .host = u"www.example.com", .path = u"/index.html"},
      {.url = u"example.com", .host = u"example.com"},
      {.url = u"example.com?q=1", .host = u"example.com", .query = u"?q=1"},
      {.url = u"example.com#top", .host = u"example.com", .fragment = u"#top"},
      {.url = u"user@example.com", .user = u"user", .host = u"example.com"},
      {.url = u"user@example.com?q", .user = u"user", .host = u"example.com", .query = u"?q"},
      {.url = u"user@example.com:81",
       .user = u"user",
       .host = u"example.com",
       .port = u"81",
       .port_number = 81},
      {.url = u"/path/only", .path = u"/path/only"},
      {.url = u"#frag", .fragment = u"#frag"},
      // A leading '@' is dropped.
      {.url = u"@example.com", .text = u"example.com", .host = u"example.com"},
  });
}

TEST(UrlParser, TokenAndColonWithoutSlashesAreSchemeAndHost) {
  ExpectAllParsed({
      {.url = u"mailto:someone@example.com",
       .scheme = u"mailto",
       .user = u"someone",
       .host = u"example.com"},
      {.url = u"mailto:@example.com",
       .text = u"mailto:example.com",
       .scheme = u"mailto",
       .host = u"example.com"},
      {.url = u"news:comp.lang.c", .scheme = u"news", .host = u"comp.lang.c"},
      {.url = u"localhost:8080", .scheme = u"localhost", .host = u"8080"},
      {.url = u"example.com:8080/path",
       .scheme = u"example.com",
       .host = u"8080",
       .path = u"/path"},
      {.url = u"a:b?q", .scheme = u"a", .host = u"b", .query = u"?q"},
      {.url = u"a:b#f", .scheme = u"a", .host = u"b", .fragment = u"#f"},
      // Two colon-separated parts: scheme, host and port.
      {.url = u"s:host:81", .scheme = u"s", .host = u"host", .port = u"81", .port_number = 81},
      {.url = u"s:host:81/p",
       .scheme = u"s",
       .host = u"host",
       .port = u"81",
       .path = u"/p",
       .port_number = 81},
      {.url = u"s:host:81?q",
       .scheme = u"s",
       .host = u"host",
       .port = u"81",
       .query = u"?q",
       .port_number = 81},
      {.url = u"s:host:81#f",
       .scheme = u"s",
       .host = u"host",
       .port = u"81",
       .fragment = u"#f",
       .port_number = 81},
      {.url = u"s:user:pw@host",
       .scheme = u"s",
       .user = u"user",
       .password = u"pw",
       .host = u"host"},
      // Empty pieces are left out, their separators are not.
      {.url = u"a:b:@h", .scheme = u"a", .user = u"b", .host = u"h"},
      {.url = u"a:b:/x", .scheme = u"a", .host = u"b", .path = u"/x"},
  });
}

TEST(UrlParser, AuthorityGivesUserPasswordHostAndPort) {
  ExpectAllParsed({
      {.url = u"http://user:pw@example.com/",
       .scheme = u"http",
       .user = u"user",
       .password = u"pw",
       .host = u"example.com",
       .path = u"/",
       .kind = Kind::kHttp},
      {.url = u"http://example.com:80",
       .scheme = u"http",
       .host = u"example.com",
       .port = u"80",
       .kind = Kind::kHttp,
       .port_number = 80},
      {.url = u"http://example.com:80?q",
       .scheme = u"http",
       .host = u"example.com",
       .port = u"80",
       .query = u"?q",
       .kind = Kind::kHttp,
       .port_number = 80},
      {.url = u"http://example.com:80#f",
       .scheme = u"http",
       .host = u"example.com",
       .port = u"80",
       .fragment = u"#f",
       .kind = Kind::kHttp,
       .port_number = 80},
      {.url = u"http://user@example.com:81/x",
       .scheme = u"http",
       .user = u"user",
       .host = u"example.com",
       .port = u"81",
       .path = u"/x",
       .kind = Kind::kHttp,
       .port_number = 81},
      {.url = u"http://user@example.com:81?q",
       .scheme = u"http",
       .user = u"user",
       .host = u"example.com",
       .port = u"81",
       .query = u"?q",
       .kind = Kind::kHttp,
       .port_number = 81},
      {.url = u"http://user@example.com:81#f",
       .scheme = u"http",
       .user = u"user",
       .host = u"example.com",
       .port = u"81",
       .fragment = u"#f",
       .kind = Kind::kHttp,
       .port_number = 81},
      {.url = u"http://h?q", .scheme = u"http", .host = u"h", .query = u"?q", .kind = Kind::kHttp},
      {.url = u"http://h#f",
       .scheme = u"http",
       .host = u"h",
       .fragment = u"#f",
       .kind = Kind::kHttp},
      {.url = u"http://h?", .scheme = u"http", .host = u"h", .query = u"?", .kind = Kind::kHttp},
      // An empty port is dropped with its colon; a '@' right after "://" is dropped.
      {.url = u"http://example.com:/path",
       .text = u"http://example.com/path",
       .scheme = u"http",
       .host = u"example.com",
       .path = u"/path",
       .kind = Kind::kHttp},
      {.url = u"http://@example.com/",
       .text = u"http://example.com/",
       .scheme = u"http",
       .host = u"example.com",
       .path = u"/",
       .kind = Kind::kHttp},
  });
}

TEST(UrlParser, BracketedHostsKeepTheirBrackets) {
  ExpectAllParsed({
      {.url = u"http://[::1]:8080/",
       .scheme = u"http",
       .host = u"[::1]",
       .port = u"8080",
       .path = u"/",
       .kind = Kind::kHttp,
       .port_number = 8080},
      {.url = u"http://[::1]/p",
       .scheme = u"http",
       .host = u"[::1]",
       .path = u"/p",
       .kind = Kind::kHttp},
      {.url = u"http://[::1]?q",
       .scheme = u"http",
       .host = u"[::1]",
       .query = u"?q",
       .kind = Kind::kHttp},
      {.url = u"http://[::1]#f",
       .scheme = u"http",
       .host = u"[::1]",
       .fragment = u"#f",
       .kind = Kind::kHttp},
      {.url = u"[fe80::1]", .host = u"[fe80::1]"},
  });
}

// A third '/' right after "://" is dropped and what follows is read as a first token again,
// which can itself turn out to be a scheme: the later scheme is the one recorded.
TEST(UrlParser, ThirdSlashAfterSchemeIsDropped) {
  ExpectAllParsed({
      {.url = u"http:///example.com/p",
       .text = u"http://example.com/p",
       .scheme = u"http",
       .host = u"example.com",
       .path = u"/p",
       .kind = Kind::kHttp},
      {.url = u"http:///", .text = u"http://", .scheme = u"http", .kind = Kind::kHttp},
      {.url = u"http:///example.com:8080/p",
       .text = u"http://example.com:8080/p",
       .scheme = u"example.com",
       .host = u"8080",
       .path = u"/p"},
  });
}

TEST(UrlParser, HashInPathStartsFragmentOnlyWithoutLaterSlashOrQuery) {
  ExpectAllParsed({
      {.url = u"/a#b", .path = u"/a", .fragment = u"#b"},
      {.url = u"http://h/a#b",
       .scheme = u"http",
       .host = u"h",
       .path = u"/a",
       .fragment = u"#b",
       .kind = Kind::kHttp},
      {.url = u"http://h/a#b/c",
       .scheme = u"http",
       .host = u"h",
       .path = u"/a#b/c",
       .kind = Kind::kHttp},
      {.url = u"http://h/a#b?q",
       .scheme = u"http",
       .host = u"h",
       .path = u"/a#b",
       .query = u"?q",
       .kind = Kind::kHttp},
      {.url = u"http://h/a#b/c#d",
       .scheme = u"http",
       .host = u"h",
       .path = u"/a#b/c",
       .fragment = u"#d",
       .kind = Kind::kHttp},
      {.url = u"http://h/a#b#c",
       .scheme = u"http",
       .host = u"h",
       .path = u"/a",
       .fragment = u"#b#c",
       .kind = Kind::kHttp},
      {.url = u"http://h/a#b/c#d/e#f",
       .scheme = u"http",
       .host = u"h",
       .path = u"/a#b/c#d/e",
       .fragment = u"#f",
       .kind = Kind::kHttp},
      {.url = u"http://h/a#b/c?q#f",
       .scheme = u"http",
       .host = u"h",
       .path = u"/a#b/c",
       .query = u"?q",
       .fragment = u"#f",
       .kind = Kind::kHttp},
      {.url = u"http://h/p?a?b#f#g",
       .scheme = u"http",
       .host = u"h",
       .path = u"/p",
       .query = u"?a?b",
       .fragment = u"#f#g",
       .kind = Kind::kHttp},
  });
}

TEST(UrlParser, PortNumberIsTheRuntimeConversionOfThePortText) {
  ExpectAllParsed({
      {.url = u"http://h: 12/",
       .scheme = u"http",
       .host = u"h",
       .port = u" 12",
       .path = u"/",
       .kind = Kind::kHttp,
       .port_number = 12},
      {.url = u"http://h:-5/",
       .scheme = u"http",
       .host = u"h",
       .port = u"-5",
       .path = u"/",
       .kind = Kind::kHttp,
       .port_number = -5},
      {.url = u"http://u@h:+7",
       .scheme = u"http",
       .user = u"u",
       .host = u"h",
       .port = u"+7",
       .kind = Kind::kHttp,
       .port_number = 7},
      {.url = u"http://h:12ab/",
       .scheme = u"http",
       .host = u"h",
       .port = u"12ab",
       .path = u"/",
       .kind = Kind::kHttp,
       .port_number = 12},
      {.url = u"http://h:ab/",
       .scheme = u"http",
       .host = u"h",
       .port = u"ab",
       .path = u"/",
       .kind = Kind::kHttp},
      {.url = u"http://h:99999999999/",
       .scheme = u"http",
       .host = u"h",
       .port = u"99999999999",
       .path = u"/",
       .kind = Kind::kHttp,
       .port_number = INT32_MAX},
  });
}

TEST(UrlParser, RejectedUrlsLeaveNothingBehind) {
  const std::u16string_view rejected[] = {
      u":x",
      u"?x",
      u"://x",  // start
      u"http:",
      u"http:/",
      u"http:/x",
      u"1http://x",  // scheme and "//"
      u"http:///://x",
      u"http:///?x",  // empty token after a third '/'
      u"http://",
      u"http://#f",
      u"http://:80",
      u"http://?q",
      u"http://h:",
      u"http://h:#f",
      u"http://h:1:2",
      u"http://h:1@x:",
      u"a:b:c:d",
      u"s:h:?",  // second colon
      u"user@",
      u"@",
      u"http://@",
      u"user@/x",
      u"http://user@:80",
      u"http://u@h@x",
      u"http://u@h:",
      u"http://u@h:/x",
      u"http://u@h:1:2",
      u"http://u@h:1@x",
      u"[",
      u"[]",
      u"[::1",
      u"[a/b]",
      u"[::1]x",
  };
  CUrlParser parser;
  for (std::u16string_view url : rejected) {
    SCOPED_TRACE(Utf8(url));
    // A good parse first, so that a failed one is seen to clear it.
    ASSERT_TRUE(ParseExact(parser, u"http://u:p@h:81/p?q#f"));
    EXPECT_FALSE(ParseExact(parser, url));
    EXPECT_TRUE(parser.text().empty());
    for (CUrlParser::Range range :
         {parser.scheme(), parser.user(), parser.password(), parser.host(), parser.port(),
          parser.path(), parser.query(), parser.fragment()}) {
      EXPECT_EQ(range, CUrlParser::Range{});
    }
    EXPECT_EQ(parser.scheme_kind(), Kind::kOther);
    EXPECT_EQ(parser.port_number(), 0);
  }
}

TEST(UrlParser, NullOrEmptyUrlFails) {
  CUrlParser parser;
  EXPECT_FALSE(parser.Parse(nullptr, 10));
  const char16_t url[] = u"http://h/";
  EXPECT_FALSE(parser.Parse(url, 0));
  EXPECT_TRUE(parser.text().empty());
  EXPECT_EQ(parser.options(), 0x9FEu);
}

TEST(UrlParser, RangeTextOnlyForRangesInsideTheText) {
  CUrlParser parser;
  EXPECT_FALSE(parser.RangeText({0, 1}));  // no text yet
  ASSERT_TRUE(ParseExact(parser, u"http://h/p"));
  struct Case {
    CUrlParser::Range range;
    const char16_t* text;
  };
  const Case cases[] = {
      {{0, 4}, u"http"}, {{0, 10}, u"http://h/p"}, {{9, 10}, u"p"},    {{4, 4}, nullptr},
      {{5, 4}, nullptr}, {{10, 11}, nullptr},      {{3, 11}, nullptr}, {{0, 0}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.range.begin << ", " << c.range.end << ")");
    EXPECT_EQ(Piece(parser, c.range), Expected(c.text));
  }
}

// Hosts with "xn--" labels: the decoded host replaces the encoded one in the text, and the
// ranges after it follow.
TEST(UrlParser, PunycodeHostLabelsAreDecoded) {
  struct Case {
    std::u16string_view url;
    const char16_t* text;
    const char16_t* host;
  };
  const Case cases[] = {
      {u"http://xn--bcher-kva.example/p", u"http://b\u00FCcher.example/p", u"b\u00FCcher.example"},
      {u"XN--BCHER-KVA.example", u"B\u00FCCHER.example", u"B\u00FCCHER.example"},
      {u"http://xn--bcher-kva.xn--mnchen-3ya.de/", u"http://b\u00FCcher.m\u00FCnchen.de/",
       u"b\u00FCcher.m\u00FCnchen.de"},
      {u"http://a..xn--bcher-kva./", u"http://a..b\u00FCcher./", u"a..b\u00FCcher."},
      {u"http://xn--.xn--bcher-kva/", u"http://xn--.b\u00FCcher/", u"xn--.b\u00FCcher"},
      {u"http://xn--ls8h.example/", u"http://\U0001F4A9.example/", u"\U0001F4A9.example"},
      {u"http://xn--dn32g.example/", u"http://\U0010FFFF.example/", u"\U0010FFFF.example"},
      // Six code points above U+FFFF take 12 units, and with a zero fit the 13 of the
      // encoded host; seven take 14 and do not fit.
      {u"xn--ls8haaaaa", u"\U0001F4A9\U0001F4A9\U0001F4A9\U0001F4A9\U0001F4A9\U0001F4A9",
       u"\U0001F4A9\U0001F4A9\U0001F4A9\U0001F4A9\U0001F4A9\U0001F4A9"},
      {u"xn--ls8haaaaaa", u"xn--ls8haaaaaa", u"xn--ls8haaaaaa"},
      // Not valid Punycode: the host stays as it was written and the parse succeeds.
      {u"http://xn--bcher-k!a.example/", u"http://xn--bcher-k!a.example/",
       u"xn--bcher-k!a.example"},
      {u"http://xn--99999999999.example/", u"http://xn--99999999999.example/",
       u"xn--99999999999.example"},                                                     // overflow
      {u"http://xn--ib9b.example/", u"http://xn--ib9b.example/", u"xn--ib9b.example"},  // U+D800
      {u"http://xn--zy0c/", u"http://xn--zy0c/", u"xn--zy0c"},                          // U+DFFF
      {u"http://xn--en32g/", u"http://xn--en32g/", u"xn--en32g"},                       // U+110000
      {u"http://ok.xn--bcher-k/", u"http://ok.xn--bcher-k/", u"ok.xn--bcher-k"},        // cut short
      // A character outside ASCII is not cut to its low byte ("\u0161" would read as 'a').
      {u"http://xn--bcher-kv\u0161/", u"http://xn--bcher-kv\u0161/", u"xn--bcher-kv\u0161"},
      // Only the host is decoded.
      {u"http://xn--bcher-kva@h/xn--bcher-kva", u"http://xn--bcher-kva@h/xn--bcher-kva", u"h"},
  };
  CUrlParser parser;
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.url));
    ASSERT_TRUE(ParseExact(parser, c.url));
    EXPECT_EQ(Text(parser), c.text);
    EXPECT_EQ(Piece(parser, parser.host()), Expected(c.host));
  }
  ASSERT_TRUE(ParseExact(parser, u"http://xn--bcher-kva.example:81/p?q#f"));
  EXPECT_EQ(Piece(parser, parser.port()), Expected(u"81"));
  EXPECT_EQ(Piece(parser, parser.path()), Expected(u"/p"));
  EXPECT_EQ(Piece(parser, parser.query()), Expected(u"?q"));
  EXPECT_EQ(Piece(parser, parser.fragment()), Expected(u"#f"));
}

TEST(UrlParser, HostLabelsLongerThanTheWorkAreaAreNotDecoded) {
  // "xn--", 251 basic letters and the delimiter: 256 characters decode to the letters.
  const std::u16string letters(251, u'a');
  const std::u16string longest = u"xn--" + letters + u"-";
  const std::u16string too_long = u"xn--a" + letters + u"-";
  CUrlParser parser;
  ASSERT_TRUE(ParseExact(parser, u"http://" + longest + u".example/"));
  EXPECT_EQ(Piece(parser, parser.host()), letters + u".example");
  ASSERT_TRUE(ParseExact(parser, u"http://" + too_long + u".example/"));
  EXPECT_EQ(Piece(parser, parser.host()), too_long + u".example");
}

}  // namespace
