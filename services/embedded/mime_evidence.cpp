#include "services/embedded/mime_evidence.h"

#include <string_view>
#include <utility>
#include <vector>

#include "services/anti_phishing/judgement.h"
#include "services/embedded/message_proxies.h"
#include "services/engine/service/checked_on_thread.h"

namespace embedded {

namespace {

using engine::mime::LinkKind;
using engine::mime::PartType;

// Whether a part lies inside an attached or forwarded message. Parents come before their
// children in the list, so the walk up ends; the depth cap bounds it all the same.
bool InsideEmbeddedMessage(const engine::mime::Message& message, uint32_t index) {
  size_t steps = 0;
  int32_t at = index < message.parts.size() ? message.parts[index].parent : -1;
  while (at >= 0 && static_cast<size_t>(at) < message.parts.size() &&
         steps++ <= engine::mime::kMaxDepth) {
    const engine::mime::Part& part = message.parts[static_cast<size_t>(at)];
    if (part.type == PartType::kMessage) return true;
    at = part.parent;
  }
  return false;
}

// Whether "html" stands anywhere in the bytes, in any case. The library reads anchors and forms
// only in parts declared text/html, and a Content-Type value is never encoded, so a message
// without the word holds none.
bool NamesHtml(std::string_view bytes) {
  // Plain comparisons, byte by byte: a search for either case of the first letter would cost a
  // library call for every byte it passes.
  static constexpr std::string_view kWord = "html";
  for (size_t at = 0; at + kWord.size() <= bytes.size(); ++at) {
    size_t i = 0;
    while (i < kWord.size() && (bytes[at + i] | 0x20) == kWord[i]) ++i;
    if (i == kWord.size()) return true;
  }
  return false;
}

}  // namespace

anti_phishing::MessageEvidence EvidenceOf(const engine::mime::Message& message) {
  anti_phishing::MessageEvidence evidence;
  for (const engine::mime::Link& link : message.links) {
    if (link.kind != LinkKind::kAnchor && link.kind != LinkKind::kForm) continue;
    if (InsideEmbeddedMessage(message, link.part)) continue;
    if (link.kind == LinkKind::kAnchor) {
      if (evidence.links.size() < anti_phishing::kMaxLinks)
        evidence.links.push_back({link.text, link.url});
    } else if (evidence.forms.size() < anti_phishing::kMaxForms) {
      evidence.forms.push_back({link.url, link.password, {}});
    }
  }
  return evidence;
}

ParsedMessageSource ParseMessageInHand(engine::mime::ScanLimits limits) {
  // The engine reads a message within the default limits; its parse serves only a source that
  // would read the message the same way.
  const bool as_engine = limits == engine::mime::ScanLimits{};
  return [limits, as_engine]() -> std::shared_ptr<const engine::mime::Message> {
    std::optional<std::string> bytes = MessageInHand(limits.max_message_bytes);
    if (!bytes) return nullptr;
    if (!NamesHtml(*bytes)) return std::make_shared<const engine::mime::Message>();
    if (as_engine) {
      std::shared_ptr<const engine::mime::Message> checked = engine::service::CheckedOnThisThread();
      if (checked && checked->raw == *bytes) return checked;
    }
    return std::make_shared<const engine::mime::Message>(
        engine::mime::ParseMessage(std::move(*bytes), limits));
  };
}

anti_phishing::EvidenceProvider MimeEvidenceProvider(ParsedMessageSource source) {
  return
      [source = std::move(source)](
          const anti_phishing::SessionMaterial&) -> std::optional<anti_phishing::MessageEvidence> {
        const std::shared_ptr<const engine::mime::Message> message = source ? source() : nullptr;
        if (!message) return std::nullopt;
        return EvidenceOf(*message);
      };
}

}  // namespace embedded
