// The evidence of a message's HTML for the anti-phishing sessions, as the engine's MIME
// library reads it: each anchor with the text the reader sees and the target it goes to, and
// each form with where it posts.
//
// What the library does not give is not guessed at: it keeps no data: targets, so a page
// inside a data: URL is not seen, and no form inputs, so a form carries its target only (a
// listed target still counts; a password input cannot be seen).
#pragma once

#include <optional>

#include "services/anti_phishing/evidence.h"
#include "services/engine/mime/message.h"
#include "services/engine/mime/scan_limits.h"

namespace embedded {

// Links and forms of the message itself: those inside an attached or forwarded message are
// that message's, which the reader did not get from this sender, and are left out.
anti_phishing::MessageEvidence EvidenceOf(const engine::mime::Message& message);

// A provider for MailSessionFactory::SetEvidenceProvider: reads the message whose proxy the
// session's thread holds (MessageInHand), within `limits`, and answers its evidence; nothing
// when that thread holds no message.
anti_phishing::EvidenceProvider MimeEvidenceProvider(engine::mime::ScanLimits limits = {});

}  // namespace embedded
