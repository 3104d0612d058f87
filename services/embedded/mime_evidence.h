// The evidence of a message's HTML for the anti-phishing sessions, as the engine's MIME
// library reads it: each anchor with the text the reader sees and the target it goes to, and
// each form with where it posts.
//
// What the library does not give is not guessed at: it keeps no data: targets, so a page
// inside a data: URL is not seen, and no form inputs, so a form carries its target only (a
// listed target still counts; a password input cannot be seen).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "services/anti_phishing/evidence.h"
#include "services/engine/mime/message.h"
#include "services/engine/mime/scan_limits.h"

namespace embedded {

// Links and forms of the message itself: those inside an attached or forwarded message are
// that message's, which the reader did not get from this sender, and are left out.
anti_phishing::MessageEvidence EvidenceOf(const engine::mime::Message& message);

// The message the session's thread is checking, read; null when that thread holds none. Called
// on the session's thread, from several threads at once.
using ParsedMessageSource = std::function<std::shared_ptr<const engine::mime::Message>()>;

// The message whose proxy the thread holds (MessageInHand), parsed within `limits`. Reading a
// message costs more than judging it, so one that names no HTML anywhere, and so can hold no
// anchor or form, is answered as an empty message without being read, and one the engine
// service has just checked on this thread (the same bytes) is answered with the engine's parse.
ParsedMessageSource ParseMessageInHand(engine::mime::ScanLimits limits = {});

// A provider for MailSessionFactory::SetEvidenceProvider: the evidence of the message `source`
// answers; nothing when it answers none.
anti_phishing::EvidenceProvider MimeEvidenceProvider(
    ParsedMessageSource source = ParseMessageInHand());

}  // namespace embedded
