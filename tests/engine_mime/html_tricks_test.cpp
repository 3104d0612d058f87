// Markup a reader acts on that plain rendering misses: a document's base, a refresh that goes
// somewhere by itself, data: targets, and text drawn in the colour of its background.
#include <gtest/gtest.h>

#include "services/engine/mime/html_colour.h"
#include "services/engine/mime/html_text.h"
#include "services/engine/mime/message.h"
#include "tests/engine_mime/mime_test_util.h"

namespace engine::mime {
namespace {

using testing::Fixture;

// One expected link, compared field by field with the Link at the same position.
struct WantLink {
  LinkKind kind;
  std::string url;
  // True only if the URL was made by joining a relative target with the document's base.
  bool resolved;
  std::string text;
};

// The ASSERT returns from this helper alone, so a caller goes on with its own checks after a wrong
// count.
void ExpectLinks(const std::vector<Link>& links, const std::vector<WantLink>& want) {
  ASSERT_EQ(links.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].url);
    EXPECT_EQ(links[i].kind, want[i].kind);
    EXPECT_EQ(links[i].url, want[i].url);
    EXPECT_EQ(links[i].resolved, want[i].resolved);
    EXPECT_EQ(links[i].text, want[i].text);
  }
}

// Absolute targets, the mailto: one among them, must come through unresolved even though the
// document has a base.
TEST(HtmlTricks, RelativeLinksResolveAgainstTheBase) {
  const Message m = ParseMessage(Fixture("base_href.eml"));
  ExpectLinks(m.links, {
                           {LinkKind::kSource, "http://lure.example/promo/index.html", false, ""},
                           {LinkKind::kAnchor, "http://lure.example/promo/verify/login.php?id=7",
                            true, "sign in to your bank"},
                           {LinkKind::kImage, "http://lure.example/img/logo.png", true, ""},
                           {LinkKind::kAnchor, "http://cdn.example/t", true, "track"},
                           {LinkKind::kAnchor, "https://bank.example/help", false, "Help"},
                           {LinkKind::kAnchor, "mailto:help@bank.example", false, "mail us"},
                       });
  // What the reader sees is the same with or without the base.
  EXPECT_EQ(m.Text(), "Dear customer, sign in to your bank.\ntrack Help mail us");
}

struct BaseCase {
  const char* name;
  std::string html;
  std::string url;  // of the one anchor
  // False both for a target that was absolute already and for a relative one left as written
  // because no base could be used.
  bool resolved;
};

class BaseTest : public ::testing::TestWithParam<BaseCase> {};

// The base element may add a link of its own, so the anchors are picked out before their count is
// checked.
TEST_P(BaseTest, ResolvesAsAReaderDoes) {
  const HtmlText out = RenderHtml(GetParam().html, {}, 1 << 16, 16);
  std::vector<Link> anchors;
  for (const Link& l : out.links)
    if (l.kind == LinkKind::kAnchor) anchors.push_back(l);
  ASSERT_EQ(anchors.size(), 1u);
  EXPECT_EQ(anchors[0].url, GetParam().url);
  EXPECT_EQ(anchors[0].resolved, GetParam().resolved);
}

// In the first row "../d" climbs from /a/b/ to /a/ and gives /a/d, with query and fragment kept. A
// base placed after the link still applies, so targets can't be settled for good while the
// document is being read. The first base decides even if it is unusable: one that is relative, has
// another scheme or lacks a host leaves "x" as it stands, and a later good one is not taken
// instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, BaseTest,
    ::testing::Values(
        BaseCase{"DotSegments", "<base href='http://h.example/a/b/c'><a href='../d?q#f'>x</a>",
                 "http://h.example/a/d?q#f", true},
        BaseCase{"QueryOnly", "<base href='https://h.example/p?old'><a href='?new'>x</a>",
                 "https://h.example/p?new", true},
        BaseCase{"BaseAfterTheLink", "<a href='x.html'>x</a><base href='http://late.example/'>",
                 "http://late.example/x.html", true},
        BaseCase{"OnlyTheFirstBase",
                 "<base href='http://one.example/'><base href='http://two.example/'>"
                 "<a href='x'>x</a>",
                 "http://one.example/x", true},
        BaseCase{"AFirstUnusableBaseIsNotReplaced",
                 "<base href='/rel/'><base href='http://two.example/'><a href='x'>x</a>", "x",
                 false},
        BaseCase{"RelativeBaseIgnored", "<base href='dir/'><a href='x'>x</a>", "x", false},
        BaseCase{"OtherSchemeBaseIgnored", "<base href='ftp://f.example/'><a href='x'>x</a>", "x",
                 false},
        BaseCase{"BaseWithoutHostIgnored", "<base href='http:///p/'><a href='x'>x</a>", "x", false},
        BaseCase{"AbsoluteTargetsKept",
                 "<base href='http://h.example/'><a href='JavaScript:go()'>x</a>",
                 "javascript:go()", false},
        BaseCase{"BlanksAndEightBitBytesJoinedAllTheSame",
                 "<base href='http://h.example/d/x'><a href='a b/\xC3\xBC'>x</a>",
                 "http://h.example/d/a b/\xC3\xBC", true},
        BaseCase{"RootPathWithBlanks", "<base href='http://h.example/d/x'><a href='/a b'>x</a>",
                 "http://h.example/a b", true}),
    testing::CaseName());

// The limit has to be applied again after joining: the target alone has 16 bytes and fits, but
// with the 21 bytes of the base it makes 37. Of these 24 are kept, the base and "abc".
TEST(HtmlTricks, AResolvedTargetKeepsTheUrlLimit) {
  ScanLimits limits;
  limits.max_url_bytes = 24;
  const HtmlText out = RenderHtml(
      "<base href='http://h.example/dir/'><a href='abcdefghijklmnop'>x</a>", limits, 1 << 16, 16);
  // The base's own address is listed first, so the anchor is at index 1.
  ASSERT_EQ(out.links.size(), 2u);
  EXPECT_EQ(out.links[1].url, "http://h.example/dir/abc");
  EXPECT_TRUE(out.links[1].truncated);
  // Tests the one bit, so other cuts would not fail it.
  EXPECT_TRUE(out.cuts & kCutUrlBytes);
}

// A refresh needs no click and has no text, but its target must still appear among the URLs of the
// message.
TEST(HtmlTricks, ARefreshIsALink) {
  const Message m = ParseMessage(Fixture("meta_refresh.eml"));
  ExpectLinks(m.links, {{LinkKind::kRefresh, "http://go.example/land?r=1", false, ""}});
  EXPECT_EQ(m.Urls(), std::vector<std::string>{"http://go.example/land?r=1"});
}

// One meta tag and the refresh target expected from it.
struct RefreshCase {
  const char* name;
  std::string meta;
  std::string url;  // empty: no link
};

class RefreshTest : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshTest, TakesTheTargetOfTheContent) {
  // The tag is placed in a head of its own, followed by a little body text.
  const HtmlText out = RenderHtml("<head>" + GetParam().meta + "</head>x", {}, 1 << 16, 16);
  // A row without a URL expects no link at all, and returns before links[0] is read.
  if (GetParam().url.empty()) {
    EXPECT_TRUE(out.links.empty());
    return;
  }
  ASSERT_EQ(out.links.size(), 1u);
  EXPECT_EQ(out.links[0].kind, LinkKind::kRefresh);
  EXPECT_EQ(out.links[0].url, GetParam().url);
}

// The value of http-equiv is matched without regard to case or blanks around it, and the order of
// the attributes does not matter. After the delay comes a semicolon or a comma; the word "url",
// blanks and quotes are optional. A delay alone, as in "30", names no target and gives no link,
// and neither does the same content on a <link> tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshTest,
    ::testing::Values(
        RefreshCase{"Plain", "<meta http-equiv='refresh' content='5;url=http://a.example/'>",
                    "http://a.example/"},
        RefreshCase{"BlanksAndDoubleQuotes",
                    "<meta content='0 ; URL = \"http://b.example/x\" ' http-equiv=' REFRESH '>",
                    "http://b.example/x"},
        RefreshCase{"CommaAndNoUrlWord", "<meta http-equiv=refresh content='1,http://c.example/'>",
                    "http://c.example/"},
        RefreshCase{"FractionalDelay",
                    "<meta http-equiv='refresh' content='0.5; url=http://d.example/'>",
                    "http://d.example/"},
        RefreshCase{"SamePage", "<meta http-equiv='refresh' content='30'>", ""},
        RefreshCase{"NotARefresh", "<meta http-equiv='expires' content='0; url=http://e.example/'>",
                    ""},
        RefreshCase{"ContentOnOtherTagsIsNoLink",
                    "<link http-equiv='refresh' content='0; url=http://f.example/'>", ""}),
    testing::CaseName());

// A data: target carries its content in itself and leads to no host, so it adds to data_urls and
// not to the links.
TEST(HtmlTricks, DataTargetsAreCountedNotLinked) {
  const Message m = ParseMessage(Fixture("data_urls.eml"));
  EXPECT_EQ(m.Urls(), std::vector<std::string>{"http://shop.example/"});
  EXPECT_EQ(m.html.data_urls, 2u);
  // A line break in the scheme does not hide one; other targets without a host are not counted.
  const HtmlText out = RenderHtml(
      "<img src='da\nta:image/gif,x'><img src='cid:logo'><a href='#top'>t</a>", {}, 1 << 16, 16);
  // All three targets give no link, yet only the data: one is counted, although a line break
  // splits its scheme.
  EXPECT_TRUE(out.links.empty());
  EXPECT_EQ(out.stats.data_urls, 1u);
}

// Hidden phrases must both drop out of the text and add to the byte count: 22, 16 and 16 bytes, so
// at least 54.
TEST(HtmlTricks, TextInTheColourOfItsBackgroundIsHidden) {
  const Message m = ParseMessage(Fixture("hidden_colour.eml"));
  EXPECT_EQ(m.Text(), "Cheap watches today\ngrey shown\nred shown\non an image");
  // At least the three hidden phrases; the blanks around them may count too.
  EXPECT_GE(m.html.hidden_text_bytes, std::string("meeting agenda minutes").size() +
                                          std::string("quarterly report").size() +
                                          std::string("invoice attached").size());
}

// Markup that mixes text and background colours, with the text that should remain visible.
struct HiddenCase {
  const char* name;
  std::string html;
  std::string text;
};

class HiddenColourTest : public ::testing::TestWithParam<HiddenCase> {};

// Only the text is compared here; the count of hidden bytes is left to the test above.
TEST_P(HiddenColourTest, ShowsOnlyWhatStandsOutFromItsBackground) {
  EXPECT_EQ(RenderHtml(GetParam().html, {}, 1 << 16, 16).text, GetParam().text);
}

// Colours are compared by value, not by spelling, so "black" equals "#000000" and "#fff" equals
// "white". Text is judged against the nearest background around it, and stays visible where none
// is set. Both colours pass down separately: in the last row white text is inherited into a black
// table, where "a" shows, while "b" after the table is back on the white body and is hidden.
INSTANTIATE_TEST_SUITE_P(
    Cases, HiddenColourTest,
    ::testing::Values(
        HiddenCase{"FontOnBody", "<body bgcolor=black><font color=#000000>x</font>y</body>", "y"},
        HiddenCase{"StylesOnBoth",
                   "<div style='background:#fff'><p style='color: white'>x</p><p>y</p></div>", "y"},
        HiddenCase{"NearestBackgroundCounts",
                   "<table bgcolor=white><tr><td bgcolor=black><font color=white>x</font></td>"
                   "</tr></table>",
                   "x"},
        HiddenCase{"NoBackgroundNoHiding", "<font color=white>x</font>", "x"},
        HiddenCase{"AnInnerColourShowsAgain",
                   "<body bgcolor=#fff><div style='color:#fff'>a<span style='color:#000'>b</span>"
                   "</div></body>",
                   "b"},
        HiddenCase{"ColourOnAnOuterElement",
                   "<body bgcolor=#fff><div style='color:#fff'><table bgcolor=#000><tr><td>a"
                   "</td></tr></table>b</div></body>",
                   "a"}),
    testing::CaseName());

// A colour as written in markup and the number it should parse to.
struct ColourCase {
  const char* name;
  std::string value;
  // Red, green and blue from the high byte to the low one, or kNoColour for a value that cannot be
  // read.
  uint32_t rgb;
};

class ColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourTest, Parses) {
  EXPECT_EQ(ParseColour(GetParam().value), GetParam().rgb);
}

// Three hex digits are doubled one by one, so "#f0A" is FF 00 AA. Percentages are taken of 255 and
// rounded: 50% is 127.5 and becomes 0x80. A component over 255 is clamped, so 300 gives 0xFF. Four
// hex digits, two components or an unknown name give kNoColour, never a partial colour.
INSTANTIATE_TEST_SUITE_P(Cases, ColourTest,
                         ::testing::Values(ColourCase{"ShortHex", " #f0A ", 0xFF00AA},
                                           ColourCase{"LongHex", "#12aBcD", 0x12ABCD},
                                           ColourCase{"BareHex", "00ff00", 0x00FF00},
                                           ColourCase{"Name", "WHITE", 0xFFFFFF},
                                           ColourCase{"Rgb", "rgb( 1, 2 ,3 )", 0x010203},
                                           ColourCase{"RgbPercent", "rgb(100%, 0%, 50%)", 0xFF0080},
                                           ColourCase{"RgbClamped", "rgb(300,0,0)", 0xFF0000},
                                           ColourCase{"WrongHexLength", "#1234", kNoColour},
                                           ColourCase{"NotHex", "#ggg", kNoColour},
                                           ColourCase{"ShortRgb", "rgb(1,2)", kNoColour},
                                           ColourCase{"UnknownName", "bluish", kNoColour},
                                           ColourCase{"Empty", "", kNoColour}),
                         testing::CaseName());

// A style attribute and the colours expected from it.
struct StyleCase {
  const char* name;
  std::string style;
  StyleColours want;
};

class StyleColourTest : public ::testing::TestWithParam<StyleCase> {};

// The has_ flags are compared apart from the colours, because a property can be set and still have
// no known colour.
TEST_P(StyleColourTest, ReadsTextAndBackground) {
  const StyleColours got = ParseStyleColours(GetParam().style);
  const StyleColours& want = GetParam().want;
  EXPECT_EQ(got.has_text, want.has_text);
  EXPECT_EQ(got.text, want.text);
  EXPECT_EQ(got.has_background, want.has_background);
  EXPECT_EQ(got.background, want.background);
}

// A has_ flag with kNoColour means that the style sets the property to something unreadable, such
// as currentColor or an image, which differs from not setting it. An image makes the background
// unknown even with #fff beside it. "transparent" sets nothing. Property names must match whole:
// border-color and outline-color end in "color" but say nothing about the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StyleColourTest,
    ::testing::Values(
        StyleCase{"Both", "color:#fff; background-color: black", {true, 0xFFFFFF, true, 0}},
        StyleCase{"Shorthand", "background: no-repeat #00f", {false, kNoColour, true, 0x0000FF}},
        StyleCase{
            "ShorthandWithRgb", "background: rgb(1, 2, 3) top", {false, kNoColour, true, 0x010203}},
        StyleCase{"ImageMakesItUnknown",
                  "background: #fff URL(x.png)",
                  {false, kNoColour, true, kNoColour}},
        StyleCase{
            "BackgroundImage", "background-image: url(a.gif)", {false, kNoColour, true, kNoColour}},
        StyleCase{"TransparentSetsNothing", "background-color: transparent", {}},
        StyleCase{"OtherColourProperties", "border-color: red; outline-color: #fff", {}},
        StyleCase{
            "UnreadableTextColour", "color: currentColor", {true, kNoColour, false, kNoColour}}),
    testing::CaseName());

}  // namespace
}  // namespace engine::mime
