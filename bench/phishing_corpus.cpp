// The embedded URL-reputation and anti-phishing services over the shared corpus: how many
// phishing verdicts they give on spam and on the phishing fixtures, how many false ones on
// ham, and what both services cost per message on one core.
//
//   bench_phishing_corpus [corpus folder|""] [--list]
//
// The corpus defaults to ../shared/corpus beside the checkout; --list also prints every message
// judged phishing at the default level.
//
// Each message is parsed here, as the engine would hand it over: its URLs, its first text
// part, its images, its sender, and its HTML links and forms. That part is not timed; only the
// services' own work is (a TBUL checker over the URLs, one anti-phishing session). The parsing
// is this program's own and stands in for the engine's MIME and HTML layer.
#include <gmime/gmime.h>
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/runtime/host.h"
#include "host/yra/io.h"
#include "host/yra/service_locator.h"
#include "sdk/tessel/result_codes.h"
#include "services/anti_phishing/registration.h"
#include "services/url_reputation/registration.h"

namespace {

namespace fs = std::filesystem;
using anti_phishing::FormEvidence;
using anti_phishing::LinkEvidence;
using anti_phishing::MessageEvidence;

// What this harness reads of a hostile message, so that it finishes on any input.
constexpr size_t kMaxMessageBytes = 4 << 20;
// Counts distinct URLs per message. AddUrl searches the kept list from end to end for duplicates,
// so this cap also bounds that cost.
constexpr size_t kMaxUrls = 1000;
// Limits the element walk of an HTML part and, as a separate allowance, the gathering of its
// visible text.
constexpr size_t kMaxTreeNodes = 200000;

// One parsed mail. ReadMessage fills everything but the set, which main assigns; judging then
// reads it without changing it.
struct Message {
  std::string set;  // "spam", "ham", "phish fixture"
  std::string path;
  std::vector<std::string> urls;
  // The first text part that is not HTML, or the visible text of an HTML part when there is none.
  std::string text;
  std::string origin;
  std::string subject;
  size_t images = 0;
  MessageEvidence evidence;
};

// Bytes from 0x7F up end a URL too, so an address followed directly by a UTF-8 quotation mark
// stops before the mark's first byte.
bool EndsUrl(unsigned char c) {
  return c <= ' ' || c >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' ||
         c == ')' || c == '\\' || c == '{' || c == '}' || c == '|' || c == '^' || c == '`';
}

// URLs as the plug-in keeps them: web and FTP schemes written in lower case, and "www." hosts
// without a scheme made "http://" and the host.
void AddUrl(std::string url, std::vector<std::string>& urls) {
  // A string of blanks gives npos here, which min turns into the full size, so the URL becomes
  // empty and is refused below.
  url.erase(0, std::min(url.size(), url.find_first_not_of(" \t\r\n")));
  url = url.substr(0, url.find_first_of(" \t\r\n"));
  while (!url.empty() && std::string_view(".,;:!?").find(url.back()) != std::string_view::npos)
    url.pop_back();
  if (url.starts_with("www.")) url = "http://" + url.substr(0, url.find_first_of("/?#"));
  // Relative links, mailto: and the like end here. ReadHtml still records them as link evidence.
  if (!url.starts_with("http://") && !url.starts_with("https://") && !url.starts_with("ftp://"))
    return;
  if (urls.size() < kMaxUrls && std::find(urls.begin(), urls.end(), url) == urls.end())
    urls.push_back(std::move(url));
}

void UrlsInText(std::string_view text, std::vector<std::string>& urls) {
  for (size_t at = 0; at < text.size();) {
    const size_t http = text.find("http", at), www = text.find("www.", at);
    const size_t start = std::min(http, www);
    if (start == std::string_view::npos) break;
    size_t end = start;
    while (end < text.size() && !EndsUrl(static_cast<unsigned char>(text[end]))) ++end;
    if (end > start + 4) AddUrl(std::string(text.substr(start, end - start)), urls);
    at = std::max(end, start + 1);
  }
}

// A missing attribute and an empty one both give an empty string. The value is copied, so it
// outlives the parse tree.
std::string Attribute(const GumboElement& element, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
  return attribute ? attribute->value : "";
}

// The visible text under a node, walked without recursion.
std::string TextUnder(const GumboNode* root, size_t& budget) {
  // The budget is the caller's and drops by one per node visited; when it reaches zero the text
  // gathered so far is returned, cut short. Comments and other node types count but add nothing.
  std::string text;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty() && budget > 0) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    --budget;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
      text += node->v.text.text;
      text += ' ';  // text of neighbouring elements is not one word
    } else if (node->type == GUMBO_NODE_ELEMENT) {
      if (node->v.element.tag == GUMBO_TAG_SCRIPT || node->v.element.tag == GUMBO_TAG_STYLE)
        continue;
      const GumboVector& children = node->v.element.children;
      // Pushed last to first, so that the stack hands the children back in document order and the
      // text reads as on the page.
      for (size_t i = children.length; i-- > 0;)
        stack.push_back(static_cast<const GumboNode*>(children.data[i]));
      if (node->v.element.tag == GUMBO_TAG_BR || node->v.element.tag == GUMBO_TAG_P) text += ' ';
    }
  }
  return text;
}

// Adds links and forms to the message's evidence and hrefs to its URLs. The visible text is
// gathered only if the caller passes a place for it.
void ReadHtml(const std::string& html, Message& message, std::string* text) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  size_t budget = kMaxTreeNodes;
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty() && budget > 0) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    --budget;
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& element = node->v.element;
    if (element.tag == GUMBO_TAG_A) {
      const std::string href = Attribute(element, "href");
      if (!href.empty()) {
        // A separate allowance per link, so a long link text is cut without using up the page's
        // own budget.
        size_t text_budget = 1000;
        message.evidence.links.push_back({TextUnder(node, text_budget), href});
        AddUrl(href, message.urls);
      }
    } else if (element.tag == GUMBO_TAG_FORM) {
      FormEvidence form{Attribute(element, "action"), false, {}};
      // A second walk, of this form alone, for its input fields. The outer walk still goes through
      // the form's children afterwards, so links inside it are found as well.
      std::vector<const GumboNode*> inputs{node};
      size_t form_budget = 5000;
      while (!inputs.empty() && form_budget-- > 0) {
        const GumboNode* input = inputs.back();
        inputs.pop_back();
        if (input->type != GUMBO_NODE_ELEMENT) continue;
        if (input->v.element.tag == GUMBO_TAG_INPUT) {
          std::string type = Attribute(input->v.element, "type");
          // Lower-cased because HTML treats the type without regard to case: "PASSWORD" marks a
          // password field too.
          std::transform(type.begin(), type.end(), type.begin(), ::tolower);
          if (type == "password") form.has_password = true;
          std::string name = Attribute(input->v.element, "name");
          std::transform(name.begin(), name.end(), name.begin(), ::tolower);
          if (!name.empty()) form.input_names.push_back(name);
        }
        // Pushed first to last, unlike in the other walks, so sibling fields "user" and "pass" are
        // recorded as "pass", "user".
        const GumboVector& children = input->v.element.children;
        for (size_t i = 0; i < children.length; ++i)
          inputs.push_back(static_cast<const GumboNode*>(children.data[i]));
      }
      message.evidence.forms.push_back(std::move(form));
    }
    const GumboVector& children = element.children;
    for (size_t i = children.length; i-- > 0;)
      stack.push_back(static_cast<const GumboNode*>(children.data[i]));
  }
  // A fresh budget, since the element walk may have spent the first one.
  if (text) {
    size_t text_budget = kMaxTreeNodes;
    *text = TextUnder(output->root, text_budget);
  }
  // Frees the whole tree. What was kept from it has been copied into strings by now.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
}

// Walks the MIME tree depth first. The flag and the HTML text carry over between parts, so the
// first plain part becomes the message text and the first HTML part with visible text is the
// fallback, while links, forms and images add up over the parts.
void ReadPart(GMimeObject* part, Message& message, bool& have_text, std::string& html_text) {
  if (GMIME_IS_MESSAGE_PART(part)) return;  // a forwarded message is judged on its own
  if (GMIME_IS_MULTIPART(part)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(part);
    const int count = g_mime_multipart_get_count(multipart);
    // At most 200 children per multipart are read. GMime lends the part without giving up a
    // reference, so there is nothing to release.
    for (int i = 0; i < count && i < 200; ++i)
      ReadPart(g_mime_multipart_get_part(multipart, i), message, have_text, html_text);
    return;
  }
  GMimeContentType* type = g_mime_object_get_content_type(part);
  // Images are counted but not decoded; judging puts a stub in place of each.
  if (g_mime_content_type_is_type(type, "image", "*")) {
    ++message.images;
    return;
  }
  if (!GMIME_IS_TEXT_PART(part)) return;
  // GMime returns a newly allocated UTF-8 string, or null if the part has no content; it must go
  // back through g_free.
  char* decoded = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  if (!decoded) return;
  std::string text(decoded);
  g_free(decoded);
  if (g_mime_content_type_is_type(type, "text", "html")) {
    std::string visible;
    // Once an earlier HTML part has given text, null is passed and later parts add only their
    // links and forms.
    ReadHtml(text, message, html_text.empty() ? &visible : nullptr);
    if (html_text.empty()) html_text = visible;
    UrlsInText(visible, message.urls);
  } else {
    UrlsInText(text, message.urls);
    if (!have_text) {
      message.text = text;
      have_text = true;
    }
  }
}

// Returns false when GMime builds no message. The caller sets the message's set.
bool ReadMessage(const fs::path& path, Message& message) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(kMaxMessageBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Trims the buffer to what was read. A file over 4 MiB is judged by its first 4 MiB, and one
  // that cannot be opened gives an empty buffer.
  bytes.resize(static_cast<size_t>(in.gcount()));
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* mime = g_mime_parser_construct_message(parser, nullptr);
  // The message holds its own references to what it needs, so the parser and stream can go before
  // it is read.
  g_object_unref(parser);
  g_object_unref(stream);
  if (!mime) return false;
  message.path = path.string();
  if (const char* from = g_mime_object_get_header(GMIME_OBJECT(mime), "From")) {
    // Of several senders the first counts. The address belongs to the list, which is therefore
    // released last, while the string made from it is freed separately.
    InternetAddressList* list = internet_address_list_parse(nullptr, from);
    if (list && internet_address_list_length(list) > 0) {
      char* text =
          internet_address_to_string(internet_address_list_get_address(list, 0), nullptr, FALSE);
      message.origin = text ? text : "";
      g_free(text);
    }
    if (list) g_object_unref(list);
  }
  if (const char* subject = g_mime_message_get_subject(mime)) message.subject = subject;
  bool have_text = false;
  std::string html_text;
  if (GMimeObject* body = g_mime_message_get_mime_part(mime))
    ReadPart(body, message, have_text, html_text);
  if (!have_text) message.text = html_text;
  // The header strings and the body belong to this object, so it is released after the last of
  // them has been copied.
  g_object_unref(mime);
  return true;
}

struct Tally {
  size_t messages = 0;
  size_t with_urls = 0;
  size_t tbul_detected = 0;
  size_t tbul_white = 0;    // a known URL and none listed: the plug-in's white flag
  // Indexed by level 1 to 3; slot 0 stays zero.
  size_t phishing[4] = {};  // by verdict level, heuristics allowed
  size_t deterministic = 0;
  std::vector<std::string> flagged;  // at the default level
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = AS_SOURCE_DIR;
  // An empty first argument also picks the default folder, which lets an option follow it.
  const fs::path corpus =
      argc > 1 && argv[1][0] ? fs::path(argv[1]) : source.parent_path() / "shared/corpus";
  // GMime must be initialised before the first message is parsed.
  g_mime_init();

  std::vector<Message> messages;
  {
    std::ifstream labels(corpus / "LABELS.tsv");
    std::string line;
    // Skips the heading row.
    std::getline(labels, line);
    while (std::getline(labels, line)) {
      const size_t tab = line.find('\t');
      const std::string path = line.substr(0, tab);
      // The text between the first and second tab. In "spam/1.eml", tab, "spam", tab, the tabs are
      // at 10 and 15, so 15 - 10 - 1 = 4 characters are taken. Without a second tab the rest of
      // the line is taken.
      const std::string label = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      Message message;
      message.set = label;
      if (ReadMessage(corpus / path, message)) messages.push_back(std::move(message));
    }
    // Fixtures are found by file name anywhere under the corpus. A labelled mail with "phish" in
    // its name is counted in both sets.
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      if (name.find("phish") == std::string::npos) continue;
      Message message;
      message.set = "phish fixture";
      if (ReadMessage(entry.path(), message)) messages.push_back(std::move(message));
    }
  }

  // The reputation service is registered first because anti-phishing is built on it. The host is
  // declared before both, so it is destroyed after them.
  host::Host host;
  auto urls = url_reputation::RegisterUrlReputation(host, source / "bases", {});
  auto phishing = anti_phishing::RegisterAntiPhishing(host, *urls, source / "bases", {});
  void* object = nullptr;
  // The interface comes back as a void pointer, so the cast below must match the identifier asked
  // for. Both references are released after the measuring loop.
  host.Locator().GetInterface(yra::IID_TBUL, 0, &object);
  auto* tbul = static_cast<yra::ITbulService*>(object);
  host.Locator().GetInterface(yra::IID_MAIL_SESSION_FACTORY, 0, &object);
  auto* factory = static_cast<yra::IMailSessionFactory*>(object);

  // One message through both services as the plug-in drives them.
  auto judge = [&](const Message& m, uint32_t level, bool& detected, bool& white,
                   yra::MailVerdict& verdict) {
    yra::ITbulChecker* checker = nullptr;
    tbul->CreateChecker({}, &checker);
    detected = white = false;
    for (const std::string& url : m.urls) {
      yra::TbulLookupResult result;
      checker->CheckUrl(url.c_str(), &result);
      if (result.detected) {
        detected = true;
        // One listed URL settles it and the rest are not looked up. White may already be set by
        // then, so callers must test it together with detected.
        break;
      }
      if (result.category) white = true;
    }
    checker->Release();
    yra::MailSessionParams params;
    params.mode = yra::kMailSessionDeterministicHeuristic;
    yra::IMailSession* session = nullptr;
    factory->CreateSession(level, {}, params, &session);
    // The session gets the full list, including URLs the checker did not reach.
    for (const std::string& url : m.urls) session->AddUrl(url.c_str());
    if (!m.text.empty()) session->AddText("utf-8", host::MemoryIO::Create(m.text).get());
    for (size_t i = 0; i < m.images; ++i) session->AddImage(host::MemoryIO::Create("GIF89a").get());
    session->SetObjectOrigin(m.origin.c_str());
    // SetEvidence is called on the concrete class, so the cast holds only while the factory makes
    // anti_phishing::MailSession objects. The evidence must be in place before the verdict is
    // asked for.
    static_cast<anti_phishing::MailSession*>(session)->SetEvidence(m.evidence);
    session->GetVerdict(&verdict);
    yra::MailSessionResults results;
    // The results are not read, but the call is part of the timed work.
    session->GetSessionInfo(&results);
    session->Release();
  };

  std::map<std::string, Tally> tallies;
  double seconds = 0;
  size_t timed = 0;
  constexpr int kRounds = 3;
  for (const Message& m : messages) {
    Tally& tally = tallies[m.set];
    ++tally.messages;
    if (!m.urls.empty()) ++tally.with_urls;
    for (uint32_t level = 1; level <= 3; ++level) {
      bool detected = false, white = false;
      yra::MailVerdict verdict;
      judge(m, level, detected, white, verdict);
      if (verdict.detected) ++tally.phishing[level];
      // The checker does not receive the level, so its outcome is counted in one of the three
      // passes to avoid counting a message three times.
      if (level == 3) {
        if (detected) ++tally.tbul_detected;
        if (white && !detected) ++tally.tbul_white;
        if (verdict.detected && verdict.detect_type == yra::kMailDetectDeterministic)
          ++tally.deterministic;
        if (verdict.detected) tally.flagged.push_back(m.path);
      }
    }
    // The default level, timed: the best of a few rounds, so that a cold cache does not count.
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      bool detected = false, white = false;
      yra::MailVerdict verdict;
      const auto start = std::chrono::steady_clock::now();
      judge(m, 3, detected, white, verdict);
      // The time covers creating, filling and releasing the checker and the session, as well as
      // wrapping the text and image stubs.
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    seconds += best;
    ++timed;
  }
  tbul->Release();
  factory->Release();

  std::printf("%-14s %8s %9s %6s %6s %10s %10s %10s\n", "set", "messages", "with URLs", "TBUL",
              "white", "level 1", "level 2", "level 3");
  // The map is sorted, so sets print in name order. A tally exists only once a message has been
  // counted in it, so the share below does not divide by zero.
  for (const auto& [set, t] : tallies) {
    auto share = [&](size_t n) {
      return 100.0 * static_cast<double>(n) / static_cast<double>(t.messages);
    };
    std::printf("%-14s %8zu %9zu %6zu %6zu %4zu %4.1f%% %4zu %4.1f%% %4zu %4.1f%%\n", set.c_str(),
                t.messages, t.with_urls, t.tbul_detected, t.tbul_white, t.phishing[1],
                share(t.phishing[1]), t.phishing[2], share(t.phishing[2]), t.phishing[3],
                share(t.phishing[3]));
  }
  // Seconds hold the sum of the best rounds: 0.002 s over 100 messages prints as 20.00 us.
  std::printf("cost of both services, default level: %.2f us per message (%zu messages)\n",
              1e6 * seconds / static_cast<double>(timed), timed);
  if (argc > 2 && std::string(argv[2]) == "--list")
    for (const auto& [set, t] : tallies)
      for (const std::string& path : t.flagged) std::printf("%s\t%s\n", set.c_str(), path.c_str());
  if (argc > 2 && std::string(argv[2]) == "--explain") {
    // Every message with a clue: its set, the score at the sensitive level and each clue.
    for (const Message& m : messages) {
      yra::MailSessionParams params;
      params.mode = yra::kMailSessionDeterministicHeuristic;
      yra::IMailSession* session = nullptr;
      // Takes the factory from the registration itself, since the reference obtained through the
      // locator has been released.
      phishing->Factory().CreateSession(yra::kMailVerdictLevelSensitive, {}, params, &session);
      auto* ours = static_cast<anti_phishing::MailSession*>(session);
      for (const std::string& url : m.urls) session->AddUrl(url.c_str());
      if (!m.text.empty()) session->AddText("utf-8", host::MemoryIO::Create(m.text).get());
      session->SetObjectOrigin(m.origin.c_str());
      ours->SetEvidence(m.evidence);
      const anti_phishing::Judgement& judgement = ours->Details();
      if (!judgement.findings.empty()) {
        std::printf("%s\t%d\t%s\n", m.set.c_str(), judgement.score, m.path.c_str());
        // A finding's url is an index into the judgement's own list, not into the message's. Clues
        // tied to no URL show the sender instead, and URLs are cut to 100 characters.
        for (const auto& finding : judgement.findings)
          std::printf("    %-18s %d %s\n", anti_phishing::ClueName(finding.clue),
                      static_cast<int>(finding.strength),
                      finding.url == anti_phishing::kNoUrl
                          ? m.origin.c_str()
                          : judgement.urls[finding.url].text.substr(0, 100).c_str());
      }
      // Released after the last use of the judgement, which may refer to data inside the session.
      session->Release();
    }
  }
  return 0;
}
