#include "services/engine/mime/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "services/engine/mime/charset.h"
#include "services/engine/mime/gmime_support.h"
#include "services/engine/mime/html_colour.h"
#include "services/engine/mime/link_base.h"
#include "services/engine/mime/text_util.h"

namespace engine::mime {
namespace {

// Bytes of the document searched for a charset declaration.
constexpr size_t kCharsetWindow = 1024;
// Longest tag or attribute name libxml2's HTML parser reads in one piece.
constexpr size_t kParserNameLength = 100;

enum ElementFlag : uint8_t {
  kBlock = 1 << 0,  // a line break before and after
  kSkip = 1 << 1,   // its content is not shown at all
  kPre = 1 << 2,    // blanks kept
  kCell = 1 << 3,   // a blank before
  kBreak = 1 << 4,  // a line break of its own (<br>)
};

struct ElementInfo {
  std::string_view name;
  uint8_t flags;
};

constexpr ElementInfo kElements[] = {
    {"address", kBlock},
    {"article", kBlock},
    {"aside", kBlock},
    {"blockquote", kBlock},
    {"body", kBlock},
    {"br", kBreak},
    {"caption", kBlock},
    {"center", kBlock},
    {"dd", kBlock},
    {"details", kBlock},
    {"dialog", kBlock},
    {"dir", kBlock},
    {"div", kBlock},
    {"dl", kBlock},
    {"dt", kBlock},
    {"fieldset", kBlock},
    {"figcaption", kBlock},
    {"figure", kBlock},
    {"footer", kBlock},
    {"form", kBlock},
    {"h1", kBlock},
    {"h2", kBlock},
    {"h3", kBlock},
    {"h4", kBlock},
    {"h5", kBlock},
    {"h6", kBlock},
    {"head", kSkip},
    {"header", kBlock},
    {"hr", kBlock},
    {"html", kBlock},
    {"legend", kBlock},
    {"li", kBlock},
    {"listing", kBlock | kPre},
    {"main", kBlock},
    {"menu", kBlock},
    {"nav", kBlock},
    {"ol", kBlock},
    {"option", kBlock},
    {"p", kBlock},
    {"plaintext", kBlock | kPre},
    {"pre", kBlock | kPre},
    {"script", kSkip},
    {"section", kBlock},
    {"style", kSkip},
    {"summary", kBlock},
    {"table", kBlock},
    {"tbody", kBlock},
    {"td", kCell},
    {"template", kSkip},
    {"textarea", kPre},
    {"tfoot", kBlock},
    {"th", kCell},
    {"thead", kBlock},
    {"title", kSkip},
    {"tr", kBlock},
    {"ul", kBlock},
    {"xmp", kBlock | kPre},
};

// Where the elements of each first letter start in kElements (sorted by name).
constexpr std::array<uint8_t, 27> MakeLetterStarts() {
  std::array<uint8_t, 27> starts{};
  size_t e = 0;
  for (int letter = 0; letter < 26; ++letter) {
    starts[letter] = static_cast<uint8_t>(e);
    while (e < std::size(kElements) && kElements[e].name[0] == 'a' + letter) ++e;
  }
  starts[26] = static_cast<uint8_t>(e);
  return starts;
}
constexpr std::array<uint8_t, 27> kLetterStarts = MakeLetterStarts();
static_assert(kLetterStarts[26] == std::size(kElements), "kElements must be sorted by name");

uint8_t FlagsOf(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return 0;
  const int letter = name[0] - 'a';
  for (size_t e = kLetterStarts[letter]; e < kLetterStarts[letter + 1]; ++e)
    if (kElements[e].name == name) return kElements[e].flags;
  return 0;
}

// Classes of a byte, looked up once per byte in the loops over a whole document.
enum CharClass : uint8_t {
  kClassSpace = 1 << 0,      // IsAsciiSpace
  kClassBlank = 1 << 1,      // the parser's blanks
  kClassNameStart = 1 << 2,  // starts a tag or attribute name
  kClassName = 1 << 3,       // continues one
  kClassBareEnd = 1 << 4,    // ends a bare attribute value: a blank or '>'
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (const char c : std::string_view(" \t\n\r\f\v")) t[static_cast<uint8_t>(c)] |= kClassSpace;
  for (const char c : std::string_view(" \t\n\r")) t[static_cast<uint8_t>(c)] |= kClassBlank;
  for (const char c : std::string_view(" \t\n\r>")) t[static_cast<uint8_t>(c)] |= kClassBareEnd;
  for (int c = 0; c < 256; ++c) {
    const bool start =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c == '.';
    if (start) t[c] |= kClassNameStart | kClassName;
    if ((c >= '0' && c <= '9') || c == '-') t[c] |= kClassName;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

bool Is(char c, uint8_t classes) {
  return kClasses[static_cast<uint8_t>(c)] & classes;
}

bool IsLibxmlBlank(char c) {
  return Is(c, kClassBlank);
}

bool IsNameStart(char c) {
  return Is(c, kClassNameStart);
}

bool IsNameChar(char c) {
  return Is(c, kClassName);
}

bool HasHiddenStyle(std::string_view style);

// Attributes the renderer reads on a tag; the parser's work on the others (most of a mail's
// markup: classes, sizes, fonts) is saved by leaving them out of what it is given. Colours
// are read only once the document has set a background colour (`colours`): text can be drawn
// in a background's colour only inside it.
bool IsReadAttribute(std::string_view tag, std::string_view name, bool colours) {
  switch (name.size()) {
    case 3:
      return host::ascii::EqualNoCase(name, "src");
    case 4:
      return host::ascii::EqualNoCase(name, "href") || host::ascii::EqualNoCase(name, "type");
    case 5:
      return host::ascii::EqualNoCase(name, "style") ||
             (colours && host::ascii::EqualNoCase(name, "color"));
    case 6:
      return host::ascii::EqualNoCase(name, "action") || host::ascii::EqualNoCase(name, "hidden");
    case 7:
      if ((name[0] | 0x20) == 'b') return colours && host::ascii::EqualNoCase(name, "bgcolor");
      return tag.size() == 4 && host::ascii::EqualNoCase(name, "content") &&
             host::ascii::EqualNoCase(tag, "meta");
    case 10:
      if ((name[0] | 0x20) == 'b') return host::ascii::EqualNoCase(name, "background");
      return tag.size() == 4 && host::ascii::EqualNoCase(name, "http-equiv") &&
             host::ascii::EqualNoCase(tag, "meta");
    default:
      return false;
  }
}

// Whether a meta's content may be a refresh: it starts with the delay, a number.
bool IsRefreshContent(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && IsLibxmlBlank(value[i])) ++i;
  return i < value.size() && ((value[i] >= '0' && value[i] <= '9') || value[i] == '.');
}

// A style value the renderer reads exactly as written (no references to decode) and that
// does not hide anything: of it only the colours it sets matter.
bool IsPlainVisibleStyle(std::string_view value) {
  for (const char c : value)
    if (c == '&' || ((c < ' ' || c > '~') && !IsLibxmlBlank(c))) return false;
  return !HasHiddenStyle(value);
}

void AppendColour(std::string& out, uint32_t rgb) {
  if (rgb == kNoColour) {
    out += "none";  // read back as a colour not known
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '#';
  for (int shift = 20; shift >= 0; shift -= 4) out += kHex[rgb >> shift & 0xF];
}

// Appends a style attribute that sets `set` and nothing else, as short as the renderer reads
// it back: a mail's styles are mostly fonts and spacing, which the parser would read for
// nothing.
void AppendColourStyle(std::string& out, const StyleColours& set) {
  out += "style=\"";
  if (set.has_text) {
    out += "color:";
    AppendColour(out, set.text);
    out += ';';
  }
  if (set.has_background) {
    out += "background-color:";
    AppendColour(out, set.background);
  }
  out += '"';
}

// What the parser will find past `<!` (not a comment) or `<?` up to the first `>`: nothing
// that could make it read that stretch differently from here (a tag start, an open quote).
bool IsPlainDeclaration(std::string_view html, size_t at) {
  const size_t end = html.find('>', at);
  if (end == std::string_view::npos) return false;
  char quote = 0;
  for (size_t k = at + 2; k < end; ++k) {
    const char c = html[k];
    if (c == '<') return false;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    }
  }
  return quote == 0 && (html[at + 1] == '!' || (at + 2 < end && IsNameStart(html[at + 2])));
}

// A document ready for the parser: attributes of every start tag past the `max`th blanked
// (`cut` tells whether any were), and attributes the renderer does not read left out. Tags
// are read the way libxml2's HTML parser reads them (names, quoted and bare values, comments,
// raw text of script and style), so that the attributes it would see are the ones counted.
// An attribute is left out only where that reading is certain to be the parser's: when
// anything is unusual (a declaration or end tag holding a tag start, an odd comment, an
// unclosed tag), the rest of the document is given as it is.
std::string PrepareDocument(std::string_view source, size_t max, bool& cut) {
  std::string html(source);
  // The parser reads a NUL as the end of its input.
  for (size_t at = html.find('\0'); at != std::string::npos; at = html.find('\0', at + 1))
    html[at] = ' ';
  cut = false;
  bool colours = false;
  bool strip = true;
  struct Range {
    size_t begin, end;
    bool style;
    // What stands there instead (a range of `replacements`), empty to leave it out.
    uint32_t replacement_begin = 0, replacement_size = 0;
  };
  std::string replacements;
  std::vector<Range> drops;  // in document order
  const size_t n = html.size();
  size_t i = 0;
  const auto find = [&](std::string_view what, size_t from) {
    const size_t at = std::string_view(html).find(what, from);
    return at == std::string_view::npos ? n : at;
  };
  // The end of a name starting at `at`, read in pieces of kParserNameLength.
  const auto name_end = [&](size_t at) {
    const size_t limit = std::min(n, at + kParserNameLength);
    while (at < limit && IsNameChar(html[at])) ++at;
    return at;
  };
  while (i < n) {
    i = html.find('<', i);
    if (i == std::string::npos) break;
    if (i + 3 < n && html[i + 1] == '!' && html[i + 2] == '-' && html[i + 3] == '-') {
      const size_t close = find("-->", i + 4);
      if (close >= n || html.compare(i + 4, 1, ">") == 0 || html.compare(i + 4, 2, "->") == 0 ||
          std::string_view(html).substr(i, close - i).find("--!>") != std::string_view::npos)
        strip = false;
      i = close;
      continue;
    }
    if (i + 1 >= n || !((html[i + 1] >= 'a' && html[i + 1] <= 'z') ||
                        (html[i + 1] >= 'A' && html[i + 1] <= 'Z'))) {
      if (strip && i + 1 < n) {
        if (html[i + 1] == '!' || html[i + 1] == '?') {
          strip = IsPlainDeclaration(html, i);
        } else if (html[i + 1] == '/') {
          // An end tag is skipped to its first '>'.
          const size_t close = find(">", i);
          strip = close < n && std::string_view(html).substr(i + 1, close - i).find('<') ==
                                   std::string_view::npos;
        }
      }
      ++i;
      continue;
    }
    // The parser reads names in pieces of kParserNameLength; the rest of a longer tag name
    // starts its attributes, and a longer attribute name is several attributes.
    size_t j = name_end(i + 1);
    const std::string_view name = std::string_view(html).substr(i + 1, j - i - 1);
    bool strip_tag = strip && (j >= n || !IsNameChar(html[j]));
    const size_t tag_drops = drops.size();
    size_t styles = 0;
    size_t count = 0;
    size_t blank_from = n;
    while (j < n && IsLibxmlBlank(html[j])) ++j;
    while (j < n && html[j] != '>' && !(html[j] == '/' && j + 1 < n && html[j + 1] == '>')) {
      const size_t attribute = j;
      if (IsNameStart(html[j])) {
        const size_t name_begin = j;
        j = name_end(j);
        const std::string_view attribute_name =
            std::string_view(html).substr(name_begin, j - name_begin);
        if (j < n && IsNameChar(html[j])) strip_tag = false;
        if (++count > max && blank_from == n) blank_from = attribute;
        while (j < n && IsLibxmlBlank(html[j])) ++j;
        bool closed = true;
        std::string_view value;
        if (j < n && html[j] == '=') {
          ++j;
          while (j < n && IsLibxmlBlank(html[j])) ++j;
          if (j < n && (html[j] == '"' || html[j] == '\'')) {
            const size_t close = html.find(html[j], j + 1);
            closed = close != std::string::npos;
            value = std::string_view(html).substr(j + 1, (closed ? close : n) - j - 1);
            j = closed ? close + 1 : n;
          } else {
            const size_t value_begin = j;
            while (j < n && !Is(html[j], kClassBareEnd)) ++j;
            value = std::string_view(html).substr(value_begin, j - value_begin);
          }
        }
        // Up to the end of the value; blanks after it stay, and keep the attributes apart.
        size_t end = j;
        while (end > attribute && IsLibxmlBlank(html[end - 1])) --end;
        const bool style = host::ascii::EqualNoCase(attribute_name, "style");
        styles += style;
        const bool plain_style = style && IsPlainVisibleStyle(value);
        const StyleColours set = plain_style ? ParseStyleColours(value) : StyleColours{};
        if (!colours)
          colours = host::ascii::EqualNoCase(attribute_name, "bgcolor") || set.has_background;
        const bool coloured = colours && (set.has_text || set.has_background);
        // Of a meta's content only a refresh's is read, and that starts with its delay.
        const bool other_content = attribute_name.size() == 7 &&
                                   host::ascii::EqualNoCase(attribute_name, "content") &&
                                   !IsRefreshContent(value);
        const bool unread =
            !IsReadAttribute(name, attribute_name, colours) || plain_style || other_content;
        if (strip_tag && closed && unread && blank_from == n &&
            IsUtf8(std::string_view(html).substr(attribute, end - attribute))) {
          Range r{attribute, end, style};
          if (coloured) {
            r.replacement_begin = static_cast<uint32_t>(replacements.size());
            AppendColourStyle(replacements, set);
            r.replacement_size = static_cast<uint32_t>(replacements.size() - r.replacement_begin);
          }
          drops.push_back(r);
        }
      } else {
        while (j < n && !IsLibxmlBlank(html[j]) && html[j] != '>' &&
               !(html[j] == '/' && j + 1 < n && html[j + 1] == '>'))
          ++j;
      }
      while (j < n && IsLibxmlBlank(html[j])) ++j;
    }
    // An unclosed tag runs to the end of the document; it is left as it is.
    if (!strip_tag || j >= n) drops.resize(tag_drops);
    // The parser keeps the first of two attributes of one name: with a second style, the
    // first one decides and stays.
    if (styles > 1)
      drops.erase(std::remove_if(drops.begin() + static_cast<std::ptrdiff_t>(tag_drops),
                                 drops.end(), [](const Range& r) { return r.style; }),
                  drops.end());
    if (blank_from < j) {
      std::memset(html.data() + blank_from, ' ', j - blank_from);
      cut = true;
    }
    i = j;
    for (const std::string_view raw_text : {"script", "style"}) {
      if (!host::ascii::EqualNoCase(name, raw_text)) continue;
      // Raw text up to the end tag of the same name.
      size_t k = i;
      while (k < n) {
        k = find("</", k);
        if (k >= n || StartsWithNoCase(std::string_view(html).substr(k + 2), raw_text)) break;
        k += 2;
      }
      // The parser stays in raw text after an end tag of a longer name ("</styles>").
      const size_t after = k + 2 + raw_text.size();
      if (k < n && after < n && IsNameChar(html[after])) strip = false;
      i = k;
    }
  }
  if (drops.empty()) return html;
  std::string out;
  out.reserve(html.size());
  size_t copied = 0;
  for (const Range& r : drops) {
    out.append(html, copied, r.begin - copied);
    out.append(replacements, r.replacement_begin, r.replacement_size);
    copied = r.end;
  }
  out.append(html, copied, std::string::npos);
  return out;
}

void CutAtCharacter(std::string& s, size_t max_bytes) {
  if (s.size() <= max_bytes) return;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
}

// Blank-collapsing text output, as a browser lays text out.
class TextSink {
 public:
  explicit TextSink(size_t max_bytes) : max_bytes_(max_bytes) {}

  // False once the text is full.
  bool Append(std::string_view s, bool keep_blanks) {
    if (keep_blanks) {
      for (size_t at = 0; at < s.size();) {
        size_t cr = s.find('\r', at);
        if (cr == std::string_view::npos) cr = s.size();
        if (cr > at) {
          out_.append(s.substr(at, cr - at));
          at_line_start_ = s[cr - 1] == '\n';
        }
        at = cr + 1;
      }
      pending_blank_ = false;
      return out_.size() <= max_bytes_;
    }
    // Written in place: the text grows by at most the chunk and one blank (and one byte of
    // room for the store made before it is known whether it counts).
    const size_t base = out_.size();
    out_.resize(base + s.size() + 2);
    char* const begin = out_.data();
    char* o = begin + base;
    const size_t n = s.size();
    // Byte by byte without branches on the byte: words in text are short, and a branch at
    // each word's end is mispredicted. A no-break space (C2 A0) counts as one blank.
    bool pending = pending_blank_;
    bool line_start = at_line_start_;
    for (size_t i = 0; i < n; ++i) {
      const char c = s[i];
      if (c == '\xC2' && i + 1 < n && s[i + 1] == '\xA0') {
        pending = true;
        ++i;
        continue;
      }
      const bool blank = Is(c, kClassSpace);
      *o = ' ';
      o += !blank && pending && !line_start;
      *o = c;
      o += !blank;
      pending = blank;
      line_start = line_start && blank;
    }
    pending_blank_ = pending;
    at_line_start_ = line_start;
    out_.resize(static_cast<size_t>(o - begin));
    return out_.size() <= max_bytes_;
  }
  void Blank() { pending_blank_ = true; }
  void LineBreak() {
    pending_blank_ = false;
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    at_line_start_ = true;
  }
  // <br>: a line of its own, so that two of them leave one empty line (never more).
  void ForcedBreak() {
    pending_blank_ = false;
    if (!out_.empty() && !out_.ends_with("\n\n")) out_ += '\n';
    at_line_start_ = true;
  }
  static bool IsBlankAt(std::string_view s, size_t i) {
    return Is(s[i], kClassSpace) || (s[i] == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0');
  }
  std::string Take(bool& truncated) {
    while (!out_.empty() && IsAsciiSpace(out_.back())) out_.pop_back();
    truncated = out_.size() > max_bytes_;
    CutAtCharacter(out_, max_bytes_);
    return std::move(out_);
  }

 private:
  std::string out_;
  size_t max_bytes_;
  bool pending_blank_ = false;
  bool at_line_start_ = true;
};

bool HasHiddenStyle(std::string_view style) {
  // Every hiding declaration has a colon followed (blanks aside) by 'n', 'h' or '0'; most
  // styles have none, and the others are lowered in a reused buffer.
  bool candidate = false;
  for (size_t colon = style.find(':'); colon != std::string_view::npos && !candidate;
       colon = style.find(':', colon + 1)) {
    size_t k = colon + 1;
    while (k < style.size() && Is(style[k], kClassSpace)) ++k;
    const char c = k < style.size() ? host::ascii::Lower(style[k]) : 0;
    candidate = c == 'n' || c == 'h' || c == '0';
  }
  if (!candidate) return false;
  thread_local std::string s;
  s.clear();
  for (const char c : style)
    if (!Is(c, kClassSpace)) s += host::ascii::Lower(c);
  if (s.find("display:none") != std::string::npos) return true;
  if (s.find("visibility:hidden") != std::string::npos) return true;
  for (size_t at = s.find("font-size:0"); at != std::string::npos;
       at = s.find("font-size:0", at + 1)) {
    const size_t next = at + 11;
    if (next >= s.size() || !(s[next] == '.' || (s[next] >= '0' && s[next] <= '9'))) return true;
  }
  return false;
}

// The URL of a refresh's content ("5; url=http://x.example/"), read as a reader reads it:
// a delay, a ';' or ',', then "url=" (optional) and the URL, quoted or not. Empty for a
// refresh of the same page.
std::string_view RefreshTarget(std::string_view content) {
  size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < content.size() && IsAsciiSpace(content[i])) ++i;
  };
  skip_blanks();
  while (i < content.size() && ((content[i] >= '0' && content[i] <= '9') || content[i] == '.')) ++i;
  skip_blanks();
  if (i < content.size() && (content[i] == ';' || content[i] == ',')) ++i;
  skip_blanks();
  std::string_view rest = content.substr(i);
  if (StartsWithNoCase(rest, "url")) {
    size_t k = 3;
    while (k < rest.size() && IsAsciiSpace(rest[k])) ++k;
    if (k < rest.size() && rest[k] == '=') {
      ++k;
      while (k < rest.size() && IsAsciiSpace(rest[k])) ++k;
      rest.remove_prefix(k);
    }
  }
  if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
    const size_t close = rest.find(rest[0], 1);
    rest = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  }
  return rest;
}

class Renderer {
 public:
  Renderer(const ScanLimits& limits, size_t max_text_bytes, size_t max_links)
      : limits_(limits), text_(max_text_bytes), max_links_(max_links) {}

  void Run(std::string_view html) {
    htmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.startElement = &Renderer::OnStart;
    sax.endElement = &Renderer::OnEnd;
    sax.characters = &Renderer::OnCharacters;
    sax.ignorableWhitespace = &Renderer::OnCharacters;
    // Script and style content arrive as CDATA; with no handler it is dropped.
    ctxt_ = htmlCreateMemoryParserCtxt(html.data(), static_cast<int>(html.size()));
    if (!ctxt_) return;
    std::memcpy(ctxt_->sax, &sax, sizeof sax);
    ctxt_->userData = this;
    htmlCtxtUseOptions(ctxt_, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                  HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC | HTML_PARSE_NODEFDTD);
    xmlSwitchEncoding(ctxt_, XML_CHAR_ENCODING_UTF8);
    htmlParseDocument(ctxt_);
    htmlFreeParserCtxt(ctxt_);
    ctxt_ = nullptr;
  }

  HtmlText Take() {
    result_.text = text_.Take(result_.text_truncated);
    result_.stats.parts = 1;
    for (Link& l : result_.links) {
      std::string_view t = TrimAscii(l.text);
      l.text = std::string(t);
      // A reader resolves every relative target of the document against its base, wherever
      // in the document the base stands.
      if (!base_.empty() && !HasScheme(l.url)) {
        std::string url = ResolveAgainstBase(base_, l.url);
        if (url.size() > limits_.max_url_bytes) {
          CutAtCharacter(url, limits_.max_url_bytes);
          l.truncated = true;
          result_.cuts |= kCutUrlBytes;
        }
        l.url = std::move(url);
        l.resolved = true;
      }
    }
    return std::move(result_);
  }

 private:
  struct Frame {
    uint8_t flags;
    bool hidden;
    bool anchor;
    bool form;
    uint32_t text_colour;  // kNoColour when not known
    uint32_t background;   // the nearest background colour, kNoColour when not known
  };

  static Renderer& Of(void* user) { return *static_cast<Renderer*>(user); }

  static void OnStart(void* user, const xmlChar* name, const xmlChar** atts) {
    Of(user).Start(reinterpret_cast<const char*>(name), reinterpret_cast<const char**>(atts));
  }
  static void OnEnd(void* user, const xmlChar*) { Of(user).End(); }
  static void OnCharacters(void* user, const xmlChar* ch, int len) {
    Of(user).Characters(std::string_view(reinterpret_cast<const char*>(ch), len));
  }

  void Stop(uint32_t cut) {
    if (stopped_) return;
    stopped_ = true;
    result_.cuts |= cut;
    xmlStopParser(ctxt_);
  }

  bool CountNode() {
    if (++nodes_ > limits_.max_html_nodes) Stop(kCutHtmlNodes);
    return !stopped_;
  }

  // False when no link was kept.
  bool AddLink(LinkKind kind, std::string_view target) {
    bool truncated = false;
    bool data = false;
    std::string url = CleanLinkTarget(target, limits_.max_url_bytes, truncated, &data);
    if (url.empty()) {
      result_.stats.data_urls += data;
      return false;
    }
    if (result_.links.size() >= max_links_) {
      result_.cuts |= kCutLinks;
      return false;
    }
    if (truncated) result_.cuts |= kCutUrlBytes;
    result_.links.push_back(Link{std::move(url), {}, kind, 0, truncated});
    return true;
  }

  void Start(std::string_view name, const char** atts) {
    if (stopped_ || !CountNode()) return;
    if (stack_.size() >= limits_.max_html_depth) {
      Stop(kCutHtmlDepth);
      return;
    }
    ++result_.stats.elements;
    const uint8_t flags = FlagsOf(name);
    bool hidden = false;
    const bool is_anchor = name == "a" || name == "area";
    const bool is_form = name == "form";
    int anchor_index = -1;
    int form_index = -1;
    const bool is_meta = name == "meta";
    bool refresh = false;
    std::string_view refresh_content;
    uint32_t text_colour = stack_.empty() ? kNoColour : stack_.back().text_colour;
    uint32_t background = stack_.empty() ? kNoColour : stack_.back().background;
    bool image_behind = false;
    if (name == "a") ++result_.stats.anchors;
    if (name == "img") ++result_.stats.images;
    if (name == "form") ++result_.stats.forms;
    if (name == "script") ++result_.stats.scripts;
    if (name == "iframe" || name == "frame") ++result_.stats.frames;
    for (size_t i = 0; atts && atts[i]; i += 2) {
      const std::string_view attribute = atts[i];
      const char* value = atts[i + 1];
      if (attribute == "hidden") hidden = true;
      if (!value) continue;
      if (attribute == "style") {
        if (HasHiddenStyle(value)) hidden = true;
        const StyleColours colours = ParseStyleColours(value);
        if (colours.has_text) text_colour = colours.text;
        if (colours.has_background) background = colours.background;
      } else if (attribute == "color" && (name == "font" || name == "basefont")) {
        text_colour = ParseColour(value);
      } else if (attribute == "bgcolor") {
        background = ParseColour(value);
      } else if (is_meta && attribute == "http-equiv") {
        refresh = host::ascii::EqualNoCase(TrimAscii(value), "refresh");
      } else if (is_meta && attribute == "content") {
        refresh_content = value;
      }
      if (attribute == "href") {
        if (name == "base" && !base_seen_) {
          // Only the first base counts, usable or not.
          base_seen_ = true;
          bool truncated = false;
          std::string base = CleanLinkTarget(value, limits_.max_url_bytes, truncated);
          if (!truncated && IsUsableBase(base)) base_ = std::move(base);
        }
        if (AddLink(is_anchor ? LinkKind::kAnchor : LinkKind::kSource, value) && is_anchor)
          anchor_index = static_cast<int>(result_.links.size() - 1);
      } else if (attribute == "src") {
        AddLink(name == "img" ? LinkKind::kImage : LinkKind::kSource, value);
      } else if (attribute == "background") {
        image_behind = true;
        AddLink(LinkKind::kImage, value);
      } else if (attribute == "action" && is_form) {
        if (AddLink(LinkKind::kForm, value))
          form_index = static_cast<int>(result_.links.size() - 1);
      } else if (attribute == "type" && name == "input" && open_form_ >= 0 &&
                 host::ascii::EqualNoCase(value, "password")) {
        // A form that asks for a password and posts somewhere is what a credential lure is.
        result_.links[open_form_].password = true;
      }
    }
    // An image behind the text: no colour tells what the reader sees there.
    if (image_behind) background = kNoColour;
    if (refresh) AddLink(LinkKind::kRefresh, RefreshTarget(refresh_content));
    // Text belongs to the innermost anchor, and to no link inside one without a kept target.
    const bool anchor = anchor_index >= 0;
    if (is_anchor) open_anchor_ = anchor_index;
    if (is_form) open_form_ = form_index;
    stack_.push_back(Frame{flags, hidden, anchor, is_form, text_colour, background});
    if (flags & kSkip) ++skip_;
    if (hidden) ++hidden_;
    if (flags & kPre) ++pre_;
    if (flags & kBlock) text_.LineBreak();
    if (flags & kBreak) text_.ForcedBreak();
    if (flags & kCell) text_.Blank();
  }

  void End() {
    if (stopped_ || stack_.empty()) return;
    const Frame f = stack_.back();
    stack_.pop_back();
    if (f.flags & kSkip) --skip_;
    if (f.hidden) --hidden_;
    if (f.flags & kPre) --pre_;
    if (f.flags & kBlock) text_.LineBreak();
    if (f.flags & kCell) text_.Blank();
    if (f.anchor) open_anchor_ = -1;
    if (f.form) open_form_ = -1;
  }

  void Characters(std::string_view s) {
    if (stopped_ || !CountNode() || skip_ > 0) return;
    if (hidden_ > 0 || InBackgroundColour()) {
      result_.stats.hidden_text_bytes += static_cast<uint32_t>(s.size());
      return;
    }
    if (!text_.Append(s, pre_ > 0)) {
      Stop(0);
      result_.text_truncated = true;
    }
    if (open_anchor_ >= 0) AppendLinkText(result_.links[open_anchor_].text, s);
  }

  // Whole characters only (the parser hands out whole ones), blanks collapsed.
  void AppendLinkText(std::string& text, std::string_view s) {
    const size_t max = limits_.max_link_text_bytes;
    for (size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (IsAsciiSpace(s[i])) {
        if (!text.empty() && text.back() != ' ' && text.size() < max) text += ' ';
        ++i;
        continue;
      }
      const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (text.size() + n > max || i + n > s.size()) break;
      text.append(s.substr(i, n));
      i += n;
    }
  }

  // Text drawn in the colour of what is behind it.
  bool InBackgroundColour() const {
    if (stack_.empty()) return false;
    const Frame& f = stack_.back();
    return f.text_colour != kNoColour && f.text_colour == f.background;
  }

  const ScanLimits& limits_;
  TextSink text_;
  size_t max_links_;
  HtmlText result_;
  htmlParserCtxtPtr ctxt_ = nullptr;
  std::vector<Frame> stack_;
  size_t nodes_ = 0;
  int skip_ = 0;
  int hidden_ = 0;
  int pre_ = 0;
  int open_anchor_ = -1;
  int open_form_ = -1;  // the form link inputs belong to, -1 for none
  bool stopped_ = false;
  std::string base_;  // the document's usable <base href>, empty for none
  bool base_seen_ = false;
};

}  // namespace

std::string CleanLinkTarget(std::string_view target, size_t max_bytes, bool& truncated,
                            bool* data) {
  truncated = false;
  if (data) *data = false;
  const std::string_view trimmed = TrimAscii(target);
  std::string url;
  url.reserve(trimmed.size());
  for (size_t at = 0; at < trimmed.size();) {
    size_t end = at;
    while (end < trimmed.size() && trimmed[end] != '\t' && trimmed[end] != '\r' &&
           trimmed[end] != '\n')
      ++end;
    url.append(trimmed.substr(at, end - at));
    at = end + 1;
  }
  if (url.empty() || url.front() == '#') return {};
  // Lower the scheme: a reader follows "HTTP://" all the same.
  size_t i = 0;
  if (!url.empty() && ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
    while (i < url.size() &&
           (IsAsciiAlnum(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
      ++i;
    if (i < url.size() && url[i] == ':') {
      for (size_t k = 0; k < i; ++k) url[k] = host::ascii::Lower(url[k]);
      const std::string_view scheme = std::string_view(url).substr(0, i);
      if (data) *data = scheme == "data";
      if (scheme == "data" || scheme == "cid" || scheme == "mid") return {};
    }
  }
  if (url.size() > max_bytes) {
    CutAtCharacter(url, max_bytes);
    truncated = true;
  }
  return url;
}

std::string HtmlDeclaredCharset(std::string_view html) {
  const std::string_view head = html.substr(0, kCharsetWindow);
  for (size_t at = 0; at + 7 <= head.size(); ++at) {
    if ((head[at] | 0x20) != 'c' || !StartsWithNoCase(head.substr(at), "charset")) continue;
    size_t i = at + 7;
    while (i < head.size() && IsAsciiSpace(head[i])) ++i;
    if (i >= head.size() || head[i] != '=') continue;
    ++i;
    while (i < head.size() && (IsAsciiSpace(head[i]) || head[i] == '"' || head[i] == '\'')) ++i;
    size_t end = i;
    while (end < head.size() && (IsAsciiAlnum(head[end]) || head[end] == '-' || head[end] == '_' ||
                                 head[end] == '.' || head[end] == ':'))
      ++end;
    if (end > i) return ToLowerAscii(head.substr(i, end - i));
  }
  return {};
}

HtmlText RenderHtml(std::string_view html, const ScanLimits& limits, size_t max_text_bytes,
                    size_t max_links) {
  EnsureMimeLibrary();
  HtmlText empty;
  empty.stats.parts = 1;
  uint32_t cuts = html.size() > limits.max_html_bytes ? uint32_t{kCutHtmlBytes} : 0u;
  bool attributes_cut = false;
  const std::string doc = PrepareDocument(html.substr(0, limits.max_html_bytes),
                                          limits.max_html_attributes, attributes_cut);
  if (attributes_cut) cuts |= kCutHtmlAttributes;
  if (doc.empty()) {
    empty.cuts = cuts;
    return empty;
  }
  Renderer renderer(limits, max_text_bytes, max_links);
  renderer.Run(doc);
  HtmlText out = renderer.Take();
  out.cuts |= cuts;
  return out;
}

}  // namespace engine::mime
