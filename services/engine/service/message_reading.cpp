#include "services/engine/service/message_reading.h"

#include <algorithm>
#include <boost/unordered/unordered_flat_set.hpp>

#include "host/components/ascii.h"
#include "services/engine/mime/text_urls.h"

namespace engine::service {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         host::ascii::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsReadable(const mime::Part& part) {
  return (part.type == mime::PartType::kText || part.type == mime::PartType::kOtherText) &&
         (part.content_type == "text/plain" || part.content_type == "text/html");
}

bool IsClassified(std::string_view name) {
  return std::any_of(
      learning::kClassifiedHeaders.begin(), learning::kClassifiedHeaders.end(),
      [&](std::string_view wanted) { return host::ascii::EqualNoCase(name, wanted); });
}

}  // namespace

bool IsOwnMark(std::string_view field_name) {
  return StartsWithNoCase(field_name, "X-SpamFlt-") || StartsWithNoCase(field_name, "X-QIVFlt-");
}

std::string ReadableText(const mime::Message& message) {
  const std::string_view first = message.Text();
  size_t size = first.size();
  for (const mime::Part& part : message.parts)
    if (part.type == mime::PartType::kOtherText && IsReadable(part)) size += part.text.size() + 1;
  std::string text;
  text.reserve(size);
  text.append(first);
  for (const mime::Part& part : message.parts) {
    if (part.type != mime::PartType::kOtherText || !IsReadable(part) || part.text.empty()) continue;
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
  bool viewing = false;
  size_t html_size = 0;
  for (const mime::Part& part : message.parts) {
    switch (part.type) {
      case mime::PartType::kContainer:
      case mime::PartType::kMessage:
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
          facts.html_text_bytes += part.text.size();
          // The source as it came, transfer-decoded: the HTML rules look at markup tricks
          // that the rendered text no longer shows.
          if (html_size < rules::kMaxScanBytes) {
            const size_t room = rules::kMaxScanBytes - html_size;
            if (facts.html_parts == 1 && part.encoding == mime::Encoding::kIdentity) {
              html_view = message.RawBodyOf(part).substr(0, room);
              viewing = true;
              html_size = html_view.size();
            } else {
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
  seen.clear();
  input_.urls.reserve(message.links.size());
  for (const mime::Link& link : message.links)
    if (seen.insert(link.url).second) input_.urls.push_back(link.url);
  input_.body_text = readable_text;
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
    if (IsClassified(h.name)) text.headers.push_back({h.name, h.value});
  }
  text.body = std::move(readable_text);
  text.url_hosts.reserve(message.links.size());
  for (const mime::Link& link : message.links) {
    std::string host = mime::UrlHost(link.url);
    if (!host.empty()) text.url_hosts.push_back(std::move(host));
  }
  text.rule_hits.reserve(rule_hits.size());
  for (const rules::Rule* rule : rule_hits) text.rule_hits.push_back(rule->name);
  return text;
}

}  // namespace engine::service
