// The engine's reading of a message, per message of the shared corpus: MIME alone (parts,
// decoding, charsets, headers, URLs in plain text), HTML alone (rendering the HTML parts to
// text and links) and both together. The labelled set (sa-public, ordinary mail) stands for the
// average message; "all" adds the parsers' odd and malformed fixtures.
//
// Beside our HTML renderer over libxml2's streaming parser, the same work is done with gumbo
// (an HTML5 tree builder) and with libxml2's tree parser, on the corpus and on hostile inputs,
// to show why libxml2's streaming parser was chosen.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if AS_HAVE_GUMBO
#include <gumbo.h>
#endif

#include "services/engine/mime/charset.h"
#include "services/engine/mime/html_text.h"
#include "services/engine/mime/message.h"

namespace {

using namespace engine::mime;

// One message can give several HTML parts or none, so the two lists differ in length and an index
// into one means nothing in the other.
struct Corpus {
  std::vector<std::string> messages;
  std::vector<std::string> html;  // the HTML parts of the messages, as UTF-8
};

// Reads the files first and parses them afterwards, so the messages list no longer grows while the
// second loop holds references into it. Charset conversion also happens here, which keeps it out
// of the timed HTML loops.
Corpus Load(const std::string& subfolder) {
  Corpus c;
  const char* dir = std::getenv("AS_CORPUS_DIR");
  // AS_CORPUS_DIR replaces the default folder, and the subfolder is added to either one. An empty
  // subfolder leaves the whole corpus as the root.
  const std::filesystem::path root =
      std::filesystem::path(dir ? dir : AS_SOURCE_DIR "/../shared/corpus") / subfolder;
  std::error_code ec;
  // A folder that can't be opened gives the end iterator at once, so the result is an empty corpus
  // rather than an exception; Missing then reports it.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file()) continue;
    const std::string name = it->path().filename().string();
    if (name.ends_with(".md") || name.ends_with(".tsv") || name == "MISSING.txt") continue;
    std::ifstream file(it->path(), std::ios::binary);
    c.messages.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  for (const std::string& raw : c.messages) {
    const Message m = ParseMessage(raw);
    for (const Part& p : m.parts)
      if (p.content_type == "text/html")
        c.html.push_back(ToUtf8(DecodedContent(m, p), p.charset, kMaxHtmlBytes).text);
  }
  return c;
}

// Both sets load on the first call, whichever is asked for, and stay in memory for later runs. A
// name other than "all" gets the labelled set. Benchmarks must call this before their timed loop,
// or the first one would count the disk reads.
const Corpus& TheCorpus(const std::string& set) {
  static const Corpus labelled = Load("sa-public");
  static const Corpus all = Load("");
  return set == "all" ? all : labelled;
}

// On true the caller must return before its loop, since the state has already been marked as
// skipped.
bool Missing(benchmark::State& state, size_t count) {
  if (count != 0) return false;
  state.SkipWithError("no corpus: set AS_CORPUS_DIR to the shared mail corpus");
  return true;
}

// Reports the time per message of the set, whatever the loop went over.
void PerMessage(benchmark::State& state, size_t messages, size_t bytes) {
  // The rate flag gives messages times iterations over seconds, and the invert flag turns that
  // into seconds per message. With 200 messages, 10 iterations and 4 s: 2000 / 4 = 500 per second,
  // inverted to 0.002 s.
  state.counters["per_msg"] = benchmark::Counter(
      static_cast<double>(messages),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

size_t Bytes(const std::vector<std::string>& texts) {
  size_t n = 0;
  for (const std::string& t : texts) n += t.size();
  return n;
}

void BM_MimeAndHtml(benchmark::State& state, const std::string& set) {
  const Corpus& c = TheCorpus(set);
  if (Missing(state, c.messages.size())) return;
  for (auto _ : state)
    for (const std::string& raw : c.messages) benchmark::DoNotOptimize(ParseMessage(raw));
  PerMessage(state, c.messages.size(), Bytes(c.messages));
}

void BM_MimeOnly(benchmark::State& state, const std::string& set) {
  const Corpus& c = TheCorpus(set);
  if (Missing(state, c.messages.size())) return;
  // The zero HTML limit is the one difference from BM_MimeAndHtml, so the gap between their times
  // is the cost of the HTML work.
  ScanLimits no_html;
  no_html.max_html_bytes = 0;
  for (auto _ : state)
    for (const std::string& raw : c.messages) benchmark::DoNotOptimize(ParseMessage(raw, no_html));
  PerMessage(state, c.messages.size(), Bytes(c.messages));
}

void BM_HtmlOnly(benchmark::State& state, const std::string& set) {
  const Corpus& c = TheCorpus(set);
  if (Missing(state, c.html.size())) return;
  for (auto _ : state)
    for (const std::string& html : c.html)
      benchmark::DoNotOptimize(RenderHtml(html, {}, kMaxPartBytes, kMaxLinks));
  // Divides by the messages, not the HTML parts, so the figure can be set beside BM_MimeAndHtml.
  // If 1000 messages hold 300 parts and a pass takes 0.6 s, this reports 0.6 ms, not 2 ms. The
  // byte rate does count HTML only.
  PerMessage(state, c.messages.size(), Bytes(c.html));
  state.counters["html_parts"] = static_cast<double>(c.html.size());
}

// --- The same HTML work through the other parsers -----------------------------------------

struct Extracted {
  std::string text;
  std::vector<std::string> links;
};

// Keeps its own stack instead of recursing, so the 20000 nested elements of a hostile input can't
// exhaust the call stack.
void XmlTreeWalk(xmlNode* root, Extracted& out) {
  std::vector<xmlNode*> stack{root};
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    if (n->type == XML_TEXT_NODE) {
      out.text += reinterpret_cast<const char*>(n->content);
      continue;
    }
    if (n->type == XML_ELEMENT_NODE) {
      const char* name = reinterpret_cast<const char*>(n->name);
      // Skipping the element before its children are pushed drops the whole subtree, links in the
      // head included. Gumbo skips the same three tags, which keeps the link counts comparable.
      if (!std::strcmp(name, "script") || !std::strcmp(name, "style") || !std::strcmp(name, "head"))
        continue;
      // libxml2 keeps an attribute's value in child nodes, and an attribute without a value has
      // none, hence the null checks.
      for (xmlAttr* a = n->properties; a; a = a->next)
        if ((!std::strcmp(reinterpret_cast<const char*>(a->name), "href") ||
             !std::strcmp(reinterpret_cast<const char*>(a->name), "src")) &&
            a->children && a->children->content)
          out.links.emplace_back(reinterpret_cast<const char*>(a->children->content));
    }
    // Siblings are linked forwards but the stack pops the last one pushed, so they go on in
    // reverse. For "a<b>b</b>c" the pushes are c, b, a and the text comes out as "abc".
    std::vector<xmlNode*> children;
    for (xmlNode* child = n->children; child; child = child->next) children.push_back(child);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

Extracted XmlTree(const std::string& html) {
  Extracted out;
  // The input is already UTF-8, so a charset named in the page must be ignored or the text would
  // be converted a second time.
  htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                      HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
  if (doc) {
    // A document begins with the same fields as a node, so the cast works for its type and
    // children. It has no properties field, which the walk reads only after checking for an
    // element.
    XmlTreeWalk(reinterpret_cast<xmlNode*>(doc), out);
    xmlFreeDoc(doc);
  }
  return out;
}

#if AS_HAVE_GUMBO
Extracted Gumbo(const std::string& html) {
  Extracted out;
  GumboOutput* g = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<GumboNode*> stack{g->root};
  while (!stack.empty()) {
    GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) {
      out.text += n->v.text.text;
      continue;
    }
    // The node's contents are a union, so v.element may be read only once the type is known.
    // Comments and templates stop here, with what they contain.
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    const GumboTag tag = n->v.element.tag;
    if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_HEAD) continue;
    for (const char* name : {"href", "src"})
      if (GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name))
        out.links.emplace_back(a->value);
    const GumboVector& children = n->v.element.children;
    // Testing before the decrement lets an unsigned index reach 0 and stop: three children give 2,
    // 1, 0, and none skips the loop.
    for (unsigned i = children.length; i-- > 0;)
      stack.push_back(static_cast<GumboNode*>(children.data[i]));
  }
  // Frees the tree that the strings were read from; the result holds copies.
  gumbo_destroy_output(&kGumboDefaultOptions, g);
  return out;
}
#endif

template <class Parse>
void HtmlWith(benchmark::State& state, const std::string& set, Parse parse) {
  const Corpus& c = TheCorpus(set);
  if (Missing(state, c.html.size())) return;
  size_t links = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the links of one pass whatever the number of
    // iterations.
    links = 0;
    for (const std::string& html : c.html) links += parse(html).links.size();
  }
  PerMessage(state, c.messages.size(), Bytes(c.html));
  state.counters["links"] = static_cast<double>(links);
}

void BM_HtmlLibxml2Tree(benchmark::State& state, const std::string& set) {
  HtmlWith(state, set, XmlTree);
}
#if AS_HAVE_GUMBO
void BM_HtmlGumbo(benchmark::State& state, const std::string& set) {
  HtmlWith(state, set, Gumbo);
}
#endif

// Hostile HTML, each about 100 KB: what a parser does with input made to hurt it.
std::string Hostile(int kind) {
  std::string s;
  const auto repeat = [&](const std::string& piece, size_t times) {
    for (size_t i = 0; i < times; ++i) s += piece;
  };
  // The case numbers must keep the order of kHostileNames and stay within the DenseRange given at
  // registration.
  switch (kind) {
    case 0:  // deep nesting
      // 20000 times 5 bytes makes 100,000; the other counts are chosen against the length of their
      // piece, such as 7000 times 14 bytes for 98,000.
      repeat("<div>", 20000);
      break;
    case 1:  // deep nesting closed by end tags of another element
      repeat("<div>", 12000);
      repeat("</p>", 12000);
      break;
    case 2:  // list items nested in lists
      repeat("<ul><li>", 12000);
      break;
    case 3:  // misnested formatting
      repeat("<b><i></b></i>", 7000);
      break;
    default:  // one tag with very many attributes
      s = "<p";
      // Each name is different, so a parser can't shrink the list by dropping duplicates. The tag
      // comes to 96,894 bytes.
      for (int i = 0; i < 12000; ++i) s += " a" + std::to_string(i) + "=1";
      s += ">x";
      break;
  }
  return s;
}
const char* const kHostileNames[] = {"deep_nesting", "unmatched_end_tags", "nested_lists",
                                     "misnested_formatting", "many_attributes"};

template <class Parse>
void HostileWith(benchmark::State& state, Parse parse) {
  const std::string html = Hostile(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse(html));
  state.SetLabel(kHostileNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_HostileOurs(benchmark::State& state) {
  HostileWith(state,
              [](const std::string& h) { return RenderHtml(h, {}, kMaxPartBytes, kMaxLinks); });
}
void BM_HostileLibxml2Tree(benchmark::State& state) {
  HostileWith(state, XmlTree);
}
#if AS_HAVE_GUMBO
void BM_HostileGumbo(benchmark::State& state) {
  HostileWith(state, Gumbo);
}
#endif

BENCHMARK_CAPTURE(BM_MimeAndHtml, labelled, std::string("labelled"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MimeOnly, labelled, std::string("labelled"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtmlOnly, labelled, std::string("labelled"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MimeAndHtml, all, std::string("all"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MimeOnly, all, std::string("all"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtmlOnly, all, std::string("all"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtmlLibxml2Tree, all, std::string("all"))->Unit(benchmark::kMillisecond);
#if AS_HAVE_GUMBO
BENCHMARK_CAPTURE(BM_HtmlGumbo, all, std::string("all"))->Unit(benchmark::kMillisecond);
#endif
// DenseRange includes both ends, so 0 to 4 runs all five inputs.
BENCHMARK(BM_HostileOurs)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLibxml2Tree)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
#if AS_HAVE_GUMBO
// One fixed iteration stops the library from repeating the run to fill its minimum time, so each
// figure is a single measurement.
BENCHMARK(BM_HostileGumbo)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
