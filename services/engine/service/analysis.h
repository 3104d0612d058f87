// Everything the engine found out about one message, before the user's parameters turn it into
// a status: the parse, what the rules, the classifier and the local database say, the message's
// MIME flags and whether it is one of the engine's test messages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/engine/learning/message_text.h"
#include "services/engine/learning/model.h"
#include "services/engine/localdb/ban_index.h"
#include "services/engine/mime/message.h"
#include "services/engine/rules/rule_set.h"

namespace engine::service {

namespace rules = ::as::engine::rules;

enum class TestMessage { kNone, kSpam, kProbableSpam, kHam };

struct Analysis {
  std::shared_ptr<const mime::Message> message;
  // What the stores read; its body is the readable text the phrases and test strings are
  // looked for in.
  learning::MessageText text;
  // Unset when a method did not run: switched off, no rule base, a store that failed.
  std::optional<rules::ScanResult> rules;  // only the hits of the families in use
  std::optional<learning::Classification> classification;
  std::optional<localdb::Match> banned;  // the entry the message is, or is a near copy of
  std::vector<uint32_t> flags;
  TestMessage test = TestMessage::kNone;
  std::string trouble;  // what kept a method from running, for a status text
};

}  // namespace engine::service
