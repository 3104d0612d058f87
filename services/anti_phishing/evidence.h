// What a session judges: the material the plug-in hands over, and the facts of the message's
// HTML that the engine's MIME layer found (its links with their visible text, its forms). The
// engine's link extraction reaches a session through an EvidenceProvider, which the host wires
// when it registers the services; tests hand evidence to a session directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace anti_phishing {

// One HTML link: what the reader sees and where it goes.
struct LinkEvidence {
  std::string text;  // the visible text, UTF-8, as the reader sees it (tags removed)
  std::string href;  // the target as written in the attribute
};

// One HTML form.
struct FormEvidence {
  std::string action;         // where it posts, as written; empty for none
  bool has_password = false;  // an input of type "password"
  // The names of its text inputs (user, email, card...), lower case.
  std::vector<std::string> input_names;
};

struct MessageEvidence {
  std::vector<LinkEvidence> links;  // in document order
  std::vector<FormEvidence> forms;
};

// What a session was handed, for a provider to recognise the message by.
struct SessionMaterial {
  std::string_view first_mailer_address;
  uint32_t object_pid = 0;
  const std::vector<std::string>& urls;  // as added, in order
  std::string_view text;                 // the text handed over (capped)
  std::string_view origin;
  std::string_view subject;
  size_t images = 0;
};

// Asked once per session, when it judges; nothing when it has no facts of this message. Called
// on the session's thread; it must be safe to call from several threads at once.
using EvidenceProvider = std::function<std::optional<MessageEvidence>(const SessionMaterial&)>;

}  // namespace anti_phishing
