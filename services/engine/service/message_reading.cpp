/*
 * Turns one parsed message into what its readers need: ReadableText joins the inline texts,
 * ScanSource lays out headers, URLs, HTML and facts for the rules, and ReadForStores gathers
 * words, hosts and shape strings for learning. The joined text is made first, because ScanSource
 * keeps a view of it and ReadForStores takes it over as its body. Both leave out the header fields
 * IsOwnMark recognises. ReadForStores also takes the rules that fired, so it runs after a scan if
 * those are to be recorded.
 */
#include "services/engine/service/message_reading.h"

#include <algorithm>
#include <boost/unordered/unordered_flat_set.hpp>

#include "host/components/ascii.h"
#include "services/engine/learning/features.h"
#include "services/engine/mime/text_urls.h"

namespace engine::service {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         host::ascii::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Other text types, such as text/calendar, stay out even when they stand inline: their source is
// not prose a reader sees.
bool IsReadable(const mime::Part& part) {
  return (part.type == mime::PartType::kText || part.type == mime::PartType::kOtherText) &&
         (part.content_type == "text/plain" || part.content_type == "text/html");
}

// Field names are compared without case, as mail headers may be written in any.
bool IsClassified(std::string_view name) {
  return std::any_of(
      learning::kClassifiedHeaders.begin(), learning::kClassifiedHeaders.end(),
      [&](std::string_view wanted) { return host::ascii::EqualNoCase(name, wanted); });
}

// Empty for an identity part, which PartShape takes as nothing to add.
std::string_view EncodingName(mime::Encoding encoding) {
  switch (encoding) {
    case mime::Encoding::kBase64:
      return "base64";
    case mime::Encoding::kQuotedPrintable:
      return "quoted-printable";
    case mime::Encoding::kUuencode:
      return "uuencode";
    case mime::Encoding::kIdentity:
      break;
  }
  return {};
}

// The entry of MessageText::structure for one part.
std::string PartShape(const mime::Part& part) {
  // A base64 HTML part in utf-8 gives "text/html charset:utf-8 base64". Containers pass through
  // here too, so the nesting types show up among the shapes.
  std::string shape = part.content_type;
  if (!part.charset.empty()) shape.append(" charset:").append(part.charset);
  if (const std::string_view encoding = EncodingName(part.encoding); !encoding.empty())
    shape.append(" ").append(encoding);
  // Only a short extension is kept, at most six characters with its dot. "invoice.pdf" has its dot
  // at 7 of 11, so ".pdf" (four) is added; "archive.backup" would give seven and adds nothing. The
  // rest of the name is left out.
  if (const size_t dot = part.filename.rfind('.');
      dot != std::string::npos && part.filename.size() - dot <= 6)
    shape.append(" ").append(part.filename, dot);
  return shape;
}

// "name:bucket" with the count in a power-of-two bucket ("0", "1", "2-3", "4-7", ... "64+"):
// how much of a thing a message has tells more than the exact number, which rarely repeats.
std::string CountShape(std::string_view name, uint32_t count) {
  std::string shape(name);
  shape += ':';
  if (count < 2) return shape += std::to_string(count);
  // The lower end doubles while the count reaches the next bucket. For 5 it goes from 2 to 4 and
  // stops, as 5 is below 8, giving "4-7"; for 70 it climbs to 64 and the loop ends there. It never
  // passes 64, so the doubling cannot overflow.
  uint32_t low = 2;
  while (low < 64 && count >= low * 2) low *= 2;
  if (low == 64) return shape += "64+";
  return shape.append(std::to_string(low)).append("-").append(std::to_string(low * 2 - 1));
}

}  // namespace

// The closing hyphen is part of each prefix, so a field named just "X-SpamFlt" is not taken for a
// mark.
bool IsOwnMark(std::string_view field_name) {
  return StartsWithNoCase(field_name, "X-SpamFlt-") || StartsWithNoCase(field_name, "X-QIVFlt-");
}

std::string ReadableText(const mime::Message& message) {
  const std::string_view first = message.Text();
  // Room for every text plus one line end each, so that the appends below need not reallocate.
  size_t size = first.size();
  for (const mime::Part& part : message.parts)
    if (part.type == mime::PartType::kOtherText && IsReadable(part)) size += part.text.size() + 1;
  std::string text;
  text.reserve(size);
  text.append(first);
  for (const mime::Part& part : message.parts) {
    // Parts of type kText are passed over because the text shown first is already in; taking them
    // again would double its words.
    if (part.type != mime::PartType::kOtherText || !IsReadable(part) || part.text.empty()) continue;
    // Without the line end, the last word of one part and the first of the next would run
    // together. None is added at the very start or after a text that already ends in one.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += part.text;
  }
  return text;
}

ScanSource::ScanSource(const mime::Message& message, std::string_view readable_text) {
  input_.headers.reserve(message.headers.size());
  for (const mime::Header& h : message.headers)
    if (!IsOwnMark(h.name)) input_.headers.push_back({h.name, h.value});

  rules::MessageFacts& facts = input_.facts;
  // The HTML sources back to back; a single part that needs no decoding (the common case) is
  // looked at where it stands in the message, without a copy.
  std::string_view html_view;
  // True while the HTML is a single view into the message; html_size counts the bytes gathered so
  // far in either form, so the limit holds across parts.
  bool viewing = false;
  size_t html_size = 0;
  for (const mime::Part& part : message.parts) {
    switch (part.type) {
      case mime::PartType::kContainer:
      case mime::PartType::kMessage:
        // Goes straight to the next part, past the increment at the end of the loop: part_count
        // leaves out containers and embedded messages.
        continue;
      case mime::PartType::kImage:
        ++facts.image_parts;
        break;
      case mime::PartType::kAttachment:
        ++facts.attachment_parts;
        break;
      case mime::PartType::kText:
      case mime::PartType::kOtherText:
        if (part.content_type == "text/html") {
          ++facts.html_parts;
          // Counted for every HTML part, also for those beyond the scan limit, whose source is no
          // longer gathered.
          facts.html_text_bytes += part.text.size();
          // The source as it came, transfer-decoded: the HTML rules look at markup tricks
          // that the rendered text no longer shows.
          if (html_size < rules::kMaxScanBytes) {
            const size_t room = rules::kMaxScanBytes - html_size;
            // A view works only for the first HTML part, and only if its raw bytes are already its
            // content. Any later part or any transfer encoding needs the buffer.
            if (facts.html_parts == 1 && part.encoding == mime::Encoding::kIdentity) {
              html_view = message.RawBodyOf(part).substr(0, room);
              viewing = true;
              html_size = html_view.size();
            } else {
              // A second HTML part ends the viewing: the first source is copied into html_ before
              // the new one is appended, so the order of the parts is kept.
              if (viewing) html_.assign(html_view);
              viewing = false;
              html_ += mime::DecodedContent(message, part, room);
              html_size = html_.size();
            }
            facts.html_bytes = html_size;
          }
        } else if (part.content_type == "text/plain") {
          ++facts.text_parts;
        }
        break;
    }
    ++facts.part_count;
  }

  // Each URL once, in the order the message gives them.
  thread_local boost::unordered_flat_set<std::string_view> seen;
  // The set outlives the call and still holds views into the message this thread read before. They
  // must go before the first insert, which could compare against them.
  seen.clear();
  input_.urls.reserve(message.links.size());
  for (const mime::Link& link : message.links)
    if (seen.insert(link.url).second) input_.urls.push_back(link.url);
  input_.body_text = readable_text;
  // Taken last, when html_ no longer grows: an append after this could move the buffer and leave
  // the view dangling.
  input_.html = viewing ? html_view : std::string_view(html_);
  input_.raw_body = message.RawBody();
  input_.message = message.raw;
}

learning::MessageText ReadForStores(const mime::Message& message, std::string readable_text,
                                    std::span<const rules::Rule* const> rule_hits) {
  learning::MessageText text;
  text.subject = std::string(message.Subject());
  text.field_names.reserve(message.headers.size());
  for (const mime::Header& h : message.headers) {
    if (IsOwnMark(h.name)) continue;
    text.field_names.push_back(h.name);
    // Every foreign field gives its name, in message order and with repeats, but only the
    // classified ones give their value too.
    if (IsClassified(h.name)) text.headers.push_back({h.name, h.value});
  }
  // Takes the caller's string over. If the caller moved it in, a ScanSource built on that same
  // string must no longer be used.
  text.body = std::move(readable_text);
  text.url_hosts.reserve(message.links.size());
  for (const mime::Link& link : message.links) {
    // A link without a host is dropped. Repeated hosts stay, unlike the URLs in ScanSource, which
    // are listed once each.
    std::string host = mime::UrlHost(link.url);
    if (!host.empty()) text.url_hosts.push_back(std::move(host));
  }
  // The counts first: a message of very many parts keeps them within the extractor's bound.
  text.structure.push_back(CountShape("links", static_cast<uint32_t>(message.links.size())));
  // A message without HTML gets none of these entries, while one with HTML but no form gets
  // "html-forms:0", so the two cases stay distinct.
  if (message.html.parts > 0) {
    const mime::HtmlStats& html = message.html;
    text.structure.push_back(CountShape("html-elements", html.elements));
    text.structure.push_back(CountShape("html-anchors", html.anchors));
    text.structure.push_back(CountShape("html-images", html.images));
    text.structure.push_back(CountShape("html-forms", html.forms));
    text.structure.push_back(CountShape("html-scripts", html.scripts));
    text.structure.push_back(CountShape("html-frames", html.frames));
    text.structure.push_back(CountShape("html-hidden-bytes", html.hidden_text_bytes));
    text.structure.push_back(CountShape("html-data-urls", html.data_urls));
  }
  // The bound covers the parts alone; the counts above come on top, up to nine entries.
  const size_t parts = std::min(message.parts.size(), learning::kMaxShapes);
  for (size_t i = 0; i < parts; ++i) text.structure.push_back(PartShape(message.parts[i]));
  text.rule_hits.reserve(rule_hits.size());
  for (const rules::Rule* rule : rule_hits) text.rule_hits.push_back(rule->name);
  return text;
}

}  // namespace engine::service
