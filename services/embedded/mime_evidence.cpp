#include "services/embedded/mime_evidence.h"

#include <utility>
#include <vector>

#include "services/anti_phishing/judgement.h"
#include "services/embedded/message_proxies.h"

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
      evidence.forms.push_back({link.url, false, {}});
    }
  }
  return evidence;
}

anti_phishing::EvidenceProvider MimeEvidenceProvider(engine::mime::ScanLimits limits) {
  return
      [limits](
          const anti_phishing::SessionMaterial&) -> std::optional<anti_phishing::MessageEvidence> {
        std::optional<std::string> bytes = MessageInHand(limits.max_message_bytes);
        if (!bytes) return std::nullopt;
        return EvidenceOf(engine::mime::ParseMessage(std::move(*bytes), limits));
      };
}

}  // namespace embedded
