// What the rules, the classifier, the local database and the user's phrase lists read of a
// parsed message. The message is parsed once (engine::mime); everything here is a view of that
// one parse or a copy taken from it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/learning/message_text.h"
#include "services/engine/mime/message.h"
#include "services/engine/rules/rule.h"
#include "services/engine/rules/scan_input.h"

namespace engine::service {

namespace rules = ::as::engine::rules;

// Header fields this filter writes into the mail it checks ("X-SpamFlt-*", "X-QIVFlt-*"). A
// message is often checked again after it was marked (the traffic check, then the mail
// client), and trained after that: the marks are the filter's own words, not the sender's, so
// neither the rules nor the model may read them.
bool IsOwnMark(std::string_view field_name);

// The readable text of the message: the text part a reader shows first, then the other inline
// texts (the alternative not chosen, the texts of forwarded messages), one line end between
// them. The classifier, the local database, the body rules and the phrase lists read this:
// spam that says one thing in its plain alternative and another in its HTML is read in both
// (cross validation on the labelled corpus also puts fewer ham at spam so than with the plain
// alternative alone).
std::string ReadableText(const mime::Message& message);

// The texts the rules scan. The scan input holds views into this object, into the message and
// into the readable text, so all three stay where they are while it is used.
class ScanSource {
 public:
  ScanSource(const mime::Message& message, std::string_view readable_text);
  ScanSource(const ScanSource&) = delete;
  ScanSource& operator=(const ScanSource&) = delete;

  const rules::ScanInput& input() const { return input_; }

 private:
  std::string html_;  // the HTML sources, when they are not one view into the message
  rules::ScanInput input_;
};

// What the classifier and the local database read: the subject, the header fields the model
// learns from, the readable text, the hosts of the links, the structure of the message (its
// parts, HTML and links, learning::MessageText::structure) and the names of the rules that
// fired.
learning::MessageText ReadForStores(const mime::Message& message, std::string readable_text,
                                    std::span<const rules::Rule* const> rule_hits);

}  // namespace engine::service
