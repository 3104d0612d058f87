/*
 * Renders small pieces of HTML and checks the visible text, the links, the counters and the bits
 * that tell which limit cut something. Most tests go through Render, which sets a large text cap
 * so that the ScanLimits under test decide the outcome. The boundary test shrinks those limits and
 * tries inputs at and just past them. HtmlDeclaredCharset, which finds a charset named in the
 * markup, is tested on its own at the end.
 */
#include "services/engine/mime/html_text.h"

#include <gtest/gtest.h>

#include "tests/engine_mime/mime_test_util.h"

namespace engine::mime {
namespace {

// RenderHtml takes its link cap apart from the limits, so max_links is passed again here to keep
// the two equal.
HtmlText Render(const std::string& html, const ScanLimits& limits = {}) {
  return RenderHtml(html, limits, 1 << 20, limits.max_links);
}

// The unnamed namespace keeps this type apart from the TextCase of the header tests, which has
// other fields.
struct TextCase {
  const char* name;
  std::string html;
  std::string text;
};

class HtmlTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(HtmlTextTest, RendersWhatAReaderSees) {
  const HtmlText out = Render(GetParam().html);
  EXPECT_EQ(out.text, GetParam().text);
  // No row may touch a default limit, or its text could be right only by accident of a cut.
  EXPECT_EQ(out.cuts, 0u);
}

// Paragraphs are parted by one line break, and three <br> in a row leave just one empty line. In
// the style row "</stylex>" does not close the element, so "t" is still style content and only
// "after" is shown. The DOCTYPE ends at the first ">" even inside quotes, which leaves the rest as
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlTextTest,
    ::testing::Values(
        TextCase{"Paragraphs", "<p>One</p><p>Two</p>", "One\nTwo"},
        TextCase{"Breaks", "a<br>b<br><br><br>c", "a\nb\n\nc"},
        TextCase{"BlanksCollapse", "<p>  lots   of\n\t blanks  </p>", "lots of blanks"},
        TextCase{"PreKeepsBlanks", "<pre>  keep\n  this</pre>", "  keep\n  this"},
        TextCase{"InlineElementsJoin", "a<b>b</b><i>c</i> d", "abc d"},
        TextCase{"HeadScriptStyleSkipped",
                 "<html><head><title>T</title><style>p{}</style></head><body>x<script>var a="
                 "'<b>';</script>y</body></html>",
                 "xy"},
        TextCase{"CommentsSkipped", "a<!-- hidden <b>x</b> -->b", "ab"},
        TextCase{"Entities", "caf&eacute; &amp; &lt;tag&gt; &#8364; &#x41;", "café & <tag> € A"},
        TextCase{"NoBreakSpacesAreBlanks", "a&nbsp;&nbsp;b", "a b"},
        TextCase{"TableCells", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
                 "a b\nc"},
        TextCase{"NoscriptShown", "<noscript>seen</noscript>", "seen"},
        TextCase{"BrokenMarkup", "<p>open <b>bold <i>both</p> after</b> <unknown x=>tail",
                 "open bold both\nafter tail"},
        // The parser is given only the attributes the renderer reads; what the parser makes of
        // the markup around them must stay as it was.
        TextCase{"FirstOfTwoStylesDecides",
                 "<span style=\"color:red\" style=\"display:none\">seen</span>", "seen"},
        TextCase{"QuotedGreaterThanInAttribute", "<p class=\"a>b\" title='x'>text</p>", "text"},
        TextCase{"DeclarationEndsAtItsFirstGreaterThan", "<!DOCTYPE x \"<a class=y>\">z", "\">z"},
        TextCase{"StyleGoesOnAfterALongerEndTag",
                 "<style>p{}</stylex><b class=q>t</b></style>after", "after"}),
    testing::CaseName());

// The hidden bytes are "secret" 6, "x" 1, "h" 1 and "vv" 2, ten in all. The size 0.9em starts with
// a zero but is not zero, so its text must stay.
TEST(RenderHtml, LeavesOutHiddenTextAndCountsIt) {
  const HtmlText out = Render(
      "<div style='DISPLAY: none'>secret</div><span style=\"font-size:0px\">x</span>"
      "<p hidden>h</p><span style='visibility:hidden'>vv</span>"
      "<span style='font-size:0.9em'>shown</span>");
  EXPECT_EQ(out.text, "shown");
  EXPECT_EQ(out.stats.hidden_text_bytes, 10u);
}

// Targets lose the blanks around them and get a lower-case scheme, while host and path keep their
// case. The targets "#top", "cid:" and "data:" give no link.
TEST(RenderHtml, CollectsEveryKindOfLink) {
  const HtmlText out = Render(
      "<a href=' http://a.example/x\n '>Click <b>here</b>\n now</a> <a href='#top'>top</a>"
      "<a href='HTTP://B.example/Y'>b</a><img src='cid:logo'><img src='http://img.example/p.gif'>"
      "<form action='http://f.example/post'></form><table background='http://bg.example/i.png'>"
      "</table><iframe src='http://fr.example/'></iframe><a href='data:text/html,x'>d</a>"
      "<map><area href='http://area.example/'></map><a>no target</a>");
  const struct {
    LinkKind kind;
    std::string url;
    std::string text;
  } want[] = {
      {LinkKind::kAnchor, "http://a.example/x", "Click here now"},
      {LinkKind::kAnchor, "http://B.example/Y", "b"},
      {LinkKind::kImage, "http://img.example/p.gif", ""},
      {LinkKind::kForm, "http://f.example/post", ""},
      {LinkKind::kImage, "http://bg.example/i.png", ""},
      {LinkKind::kSource, "http://fr.example/", ""},
      {LinkKind::kAnchor, "http://area.example/", ""},
  };
  // Links are expected in document order, and the count must match before the loop indexes them.
  ASSERT_EQ(out.links.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].url);
    EXPECT_EQ(out.links[i].kind, want[i].kind);
    EXPECT_EQ(out.links[i].url, want[i].url);
    EXPECT_EQ(out.links[i].text, want[i].text);
  }
  // The counters do not follow the link list: five anchors are counted here, but only three links
  // are of kind kAnchor.
  EXPECT_EQ(out.stats.anchors, 5u);
  EXPECT_EQ(out.stats.images, 2u);
  EXPECT_EQ(out.stats.forms, 1u);
  EXPECT_EQ(out.stats.frames, 1u);
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Puts href after count filler attributes, so the tag has count + 1 in all. With a limit of four,
// three fillers keep the link; a fourth pushes href out, and the link is lost while its text
// stays.
std::string AnchorAfterAttributes(size_t count) {
  std::string tag = "<a";
  for (size_t i = 0; i < count; ++i) tag += " a" + std::to_string(i) + "=1";
  return tag + " href=\"http://x.example/\">t</a>";
}

// Each limit lets exactly its number through and cuts the one after.
TEST(RenderHtml, LimitsHoldAtTheirBoundaries) {
  ScanLimits limits;
  // The parser opens <html> and <body> where a document has none: two elements, two levels.
  limits.max_html_nodes = 12;  // "<b>x</b>" is two: the element and its text
  // With two levels taken by <html> and <body>, six <span> fit; the seventh is cut together with
  // the "x" inside it.
  limits.max_html_depth = 8;
  // A name of 320 bytes makes four pieces, so href is the fifth attribute and is cut. One of 250
  // bytes makes three, and href still fits.
  limits.max_html_attributes = 4;
  limits.max_links = 2;
  limits.max_url_bytes = 20;
  // 396 blanks leave room for four letters, hence "abcd".
  limits.max_html_bytes = 400;
  const struct {
    const char* name;
    std::string html;
    // Compared as a whole with out.cuts, so a row must stay within every limit other than the one
    // it tests.
    uint32_t cut;
    std::string text;
    size_t links;
  } cases[] = {
      {"NodesAtLimit", Repeat("<b>x</b>", 5), 0, "xxxxx", 0},
      {"NodesOverLimit", Repeat("<b>x</b>", 6), kCutHtmlNodes, "xxxxx", 0},
      {"DepthAtLimit", Repeat("<span>", 6) + "x", 0, "x", 0},
      {"DepthOverLimit", Repeat("<span>", 7) + "x", kCutHtmlDepth, "", 0},
      {"AttributesAtLimit", AnchorAfterAttributes(3), 0, "t", 1},
      {"AttributesOverLimit", AnchorAfterAttributes(4), kCutHtmlAttributes, "t", 0},
      // The parser reads a long attribute name in pieces of 100, each an attribute.
      {"LongNameIsSeveralAttributes", "<a " + std::string(320, 'n') + " href=http://x.example/>t",
       kCutHtmlAttributes, "t", 0},
      {"LongNameWithinLimit", "<a " + std::string(250, 'n') + " href=http://x.ex>t", 0, "t", 1},
      {"QuotedMarkupIsOneAttribute", "<a title=\"x > <b c=1 d=2 e=3>\" href=http://x.ex>t", 0, "t",
       1},
      {"LinksAtLimit", "<a href=http://a.ex>a</a><a href=http://b.ex>b</a>", 0, "ab", 2},
      {"LinksOverLimit", "<a href=http://a.ex>a</a><a href=http://b.ex>b</a><a href=http://c.ex>",
       kCutLinks, "ab", 2},
      {"UrlAtLimit", "<a href=http://x.example/123>", 0, "", 1},
      {"UrlOverLimit", "<a href=http://x.example/1234>", kCutUrlBytes, "", 1},
      {"HtmlBytesOverLimit", std::string(396, ' ') + "abcdefgh", kCutHtmlBytes, "abcd", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HtmlText out = Render(c.html, limits);
    EXPECT_EQ(out.cuts, c.cut);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.links.size(), c.links);
    // A URL over the limit is shortened and its link kept, not dropped.
    for (const Link& l : out.links) EXPECT_LE(l.url.size(), limits.max_url_bytes);
  }
}

TEST(RenderHtml, LinkTextStopsAtAWholeCharacter) {
  ScanLimits limits;
  // Six bytes end in the middle of the third "é", where a plain byte cut would leave half a
  // character.
  limits.max_link_text_bytes = 6;
  // "aéé" is five bytes; a third "é" would make seven.
  const HtmlText out = Render("<a href=http://x.example>a\xc3\xa9\xc3\xa9\xc3\xa9</a>", limits);
  ASSERT_EQ(out.links.size(), 1u);
  EXPECT_EQ(out.links[0].text, "aéé");
}

TEST(RenderHtml, TextStopsAtItsCap) {
  // The last two arguments are the text cap in bytes and the link cap.
  const HtmlText out = RenderHtml("<p>abcdefgh</p><a href=http://late.example>x</a>", {}, 5, 10);
  EXPECT_EQ(out.text, "abcde");
  EXPECT_TRUE(out.text_truncated);
  // Text of exactly the cap's size does not count as truncated.
  EXPECT_FALSE(RenderHtml("<p>abcde</p>", {}, 5, 10).text_truncated);
}

TEST(RenderHtml, SurvivesNulBytesAndEmptyInput) {
  // The explicit length carries the NUL into the string; the renderer then shows it as a blank.
  EXPECT_EQ(Render(std::string("a\0b", 3)).text, "a b");
  EXPECT_EQ(Render("").text, "");
}

// Names come back in lower case. A declaration behind 1100 blanks is not found, so the search
// covers only the start of the document.
TEST(HtmlDeclaredCharset, ReadsMetaDeclarations) {
  const struct {
    std::string html;
    std::string charset;
  } cases[] = {
      {"<meta charset=\"KOI8-R\">", "koi8-r"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Windows-1251\">",
       "windows-1251"},
      {"<p>no declaration</p>", ""},
      {std::string(1100, ' ') + "<meta charset=utf-8>", ""},
  };
  for (const auto& c : cases) {
    // Shortened so that the row with 1100 blanks does not flood the trace.
    SCOPED_TRACE(c.html.substr(0, 40));
    EXPECT_EQ(HtmlDeclaredCharset(c.html), c.charset);
  }
}

}  // namespace
}  // namespace engine::mime
