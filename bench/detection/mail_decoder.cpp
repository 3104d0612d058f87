/*
 * Turns raw mail into the subject, header fields, body text and URL hosts that the classifier
 * reads, with GMime doing the parsing and decoding. DecodeMail copies the headers first and then
 * has GMime call VisitPart for the parts of the message. Plain text is appended as it is and
 * searched by FindUrls; HTML goes through StripHtml, which finds hosts in tags while it makes
 * text. Both hand their finds to AddHostAt, and all results gather in the one MessageText that
 * Walk points to.
 */
#include "bench/detection/mail_decoder.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>

namespace detection {
namespace {

using engine::learning::MessageText;

// Bounds on what one part contributes, so an attachment disguised as text stays cheap.
constexpr size_t kMaxPartText = 256 * 1024;
// Matched without regard to case and as a prefix, so X-Spam-Status and x-spam-flag both fall under
// it.
constexpr std::string_view kForeignVerdictPrefix = "X-Spam";

// The length never changes, so an offset found in the lowered copy also holds in the original,
// which StripHtml relies on. The cast to unsigned char is needed because std::tolower is undefined
// for negative values.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only the text is lowered, so the prefix must be given in lower case. The caller must keep at
// within text.size(), or the subtraction wraps around.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
  }
  return true;
}

// The host of a URL that starts at `at` with a scheme or "www.".
void AddHostAt(std::string_view text, size_t at, std::vector<std::string>& hosts) {
  size_t begin = at;
  if (StartsWithNoCase(text, at, "http://"))
    begin += 7;
  else if (StartsWithNoCase(text, at, "https://"))
    begin += 8;
  size_t end = begin;
  while (end < text.size()) {
    const char c = text[end];
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '?' || c == '#' ||
        c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c == ']' || c == ':') {
      break;
    }
    ++end;
  }
  std::string_view host = text.substr(begin, end - begin);
  if (const size_t at_sign = host.rfind('@'); at_sign != std::string_view::npos) {
    host.remove_prefix(at_sign + 1);
  }
  while (!host.empty() && (host.back() == '.' || host.back() == ',')) host.remove_suffix(1);
  // A name without a dot, such as "localhost", is dropped. Repeated hosts are kept.
  if (host.find('.') != std::string_view::npos) hosts.push_back(Lower(host));
}

void FindUrls(std::string_view text, std::vector<std::string>& hosts) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    if ((c == 'h' &&
         (StartsWithNoCase(text, i, "http://") || StartsWithNoCase(text, i, "https://"))) ||
        (c == 'w' && StartsWithNoCase(text, i, "www.") &&
         (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))))) {
      AddHostAt(text, i, hosts);
      i += 3;
    }
  }
}

// Enters with i on the ampersand and leaves it on the last character consumed, because the
// caller's loop then adds one. When no entity is recognised, i stays put and the text after the
// ampersand is copied as usual.
void AppendEntity(std::string_view html, size_t& i, std::string& out) {
  const size_t end = html.find(';', i);
  if (end == std::string_view::npos || end - i > 10) {
    out += '&';
    return;
  }
  const std::string_view name = html.substr(i + 1, end - i - 1);
  unsigned long code = 0;
  if (!name.empty() && name[0] == '#') {
    // "&#x41;" has the name "#x41" and is read as hex from index 2, "&#65;" as decimal from index
    // 1; both give A.
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    code = std::strtoul(std::string(name.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
  } else if (name == "nbsp") {
    code = ' ';
  } else if (name == "amp") {
    code = '&';
  } else if (name == "lt") {
    code = '<';
  } else if (name == "gt") {
    code = '>';
  } else if (name == "quot") {
    code = '"';
  } else if (name == "apos") {
    code = '\'';
  } else {
    // An unknown name becomes a space, so "caf&eacute;s" turns into "caf s".
    out += ' ';
    i = end;
    return;
  }
  // Zero also stands for digits that did not parse, and 0x10FFFF is the last Unicode code point.
  if (code == 0 || code > 0x10FFFF) code = ' ';
  // UTF-8 of the code point.
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // For "&#8364;", code 0x20AC, the three bytes are E2 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  i = end;
}

// Tags become spaces, script and style vanish, comments vanish, entities are decoded, and
// the hosts of href and src values are collected.
void StripHtml(std::string_view html, std::string& out, std::vector<std::string>& hosts) {
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '&') {
      AppendEntity(html, i, out);
      continue;
    }
    if (c != '<') {
      out += c;
      continue;
    }
    if (html.compare(i, 4, "<!--") == 0) {
      const size_t end = html.find("-->", i + 4);
      // end + 2 is the closing '>', which the loop's ++i then passes. A comment that never closes
      // swallows the rest of the part.
      i = end == std::string_view::npos ? html.size() : end + 2;
      continue;
    }
    const size_t end = html.find('>', i);
    if (end == std::string_view::npos) break;
    const std::string tag = Lower(html.substr(i + 1, end - i - 1));
    for (std::string_view attribute : {"href=", "src="}) {
      for (size_t at = tag.find(attribute); at != std::string::npos;
           at = tag.find(attribute, at + 1)) {
        size_t value = at + attribute.size();
        if (value < tag.size() && (tag[value] == '"' || tag[value] == '\'')) ++value;
        // Relative links, mailto: and cid: name no web host and are passed over.
        if (StartsWithNoCase(tag, value, "http") || StartsWithNoCase(tag, value, "www.")) {
          AddHostAt(tag, value, hosts);
        }
      }
    }
    i = end;
    for (std::string_view hidden : {"script", "style"}) {
      if (tag.compare(0, hidden.size(), hidden) == 0) {
        const size_t close = Lower(html.substr(end)).find("</" + std::string(hidden));
        i = close == std::string::npos ? html.size() : end + close;
        break;
      }
    }
    // The space keeps words apart that only a tag divides: "one<br>two" becomes "one two".
    out += ' ';
  }
}

// Carries the result through GMime's untyped callback argument; DecodeMail owns the text and
// outlives the walk.
struct Walk {
  MessageText* text;
};

void VisitPart(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  auto* walk = static_cast<Walk*>(data);
  if (!GMIME_IS_TEXT_PART(part)) return;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  const bool html = g_mime_content_type_is_type(type, "text", "html");
  if (!html && !g_mime_content_type_is_type(type, "text", "plain")) return;
  // GMime returns a newly allocated string that g_free releases below. The view made from it is
  // valid only until then, so the text has to be copied out first.
  char* decoded = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  if (decoded == nullptr) return;
  std::string_view text(decoded);
  // The limit counts bytes and holds for each part, not for the whole message.
  text = text.substr(0, kMaxPartText);
  MessageText& out = *walk->text;
  // The newline keeps the last word of one part from joining the first of the next. A message with
  // plain and HTML alternatives contributes both.
  if (!out.body.empty()) out.body += '\n';
  if (html) {
    StripHtml(text, out.body, out.url_hosts);
  } else {
    out.body += text;
    FindUrls(text, out.url_hosts);
  }
  g_free(decoded);
}

}  // namespace

MessageText DecodeMail(std::string_view raw) {
  static std::once_flag init;
  // GMime must be initialised before its first use; call_once also holds back a second thread
  // until that is done.
  std::call_once(init, [] { g_mime_init(); });

  MessageText text;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  if (message != nullptr) {
    if (const char* subject = g_mime_message_get_subject(message)) text.subject = subject;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
      const char* name = g_mime_header_get_name(header);
      const char* value = g_mime_header_get_value(header);
      if (name == nullptr || value == nullptr) continue;
      // The corpus kept the verdicts another filter wrote on its way into the collection
      // (on ham only): they are not the mail, so no filter measured here may read them.
      if (g_ascii_strncasecmp(name, kForeignVerdictPrefix.data(), kForeignVerdictPrefix.size()) ==
          0) {
        continue;
      }
      // Every remaining field leaves its name, repeats included, but only the classified ones also
      // leave their value.
      text.field_names.emplace_back(name);
      // g_ascii_strcasecmp reads up to a NUL, so the entries of kClassifiedHeaders must be views
      // of whole terminated strings.
      const bool wanted = std::any_of(
          engine::learning::kClassifiedHeaders.begin(), engine::learning::kClassifiedHeaders.end(),
          [&](std::string_view w) { return g_ascii_strcasecmp(name, w.data()) == 0; });
      if (wanted) text.headers.push_back({name, value});
    }
    Walk walk{&text};
    g_mime_message_foreach(message, VisitPart, &walk);
    // The walk must be over by now, since the parts belong to the message.
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return text;
}

}  // namespace detection
