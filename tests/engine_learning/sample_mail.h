// Small made-up mail for the stores' tests: spam and ham of clearly different vocabulary,
// drawn by a fixed generator so every run sees the same messages.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "services/engine/learning/message_text.h"

namespace engine_test {

inline const std::vector<std::string> kSpamWords = {
    "cheap", "pills", "winner", "lottery", "click",  "unsubscribe", "money",
    "free",  "offer", "casino", "viagra",  "credit", "guaranteed",  "refinance",
    "bonus", "prize", "claim",  "urgent",  "cash",   "discount"};
inline const std::vector<std::string> kHamWords = {
    "meeting", "project", "schedule", "review", "patch",  "build",    "release",
    "lunch",   "team",    "report",   "branch", "tests",  "compiler", "deadline",
    "agenda",  "minutes", "design",   "draft",  "kernel", "thanks"};

// Words are drawn with repetition and joined by single spaces; a length of zero gives an empty
// string.
inline std::string Sentence(const std::vector<std::string>& words, std::mt19937& random,
                            int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    if (!text.empty()) text += ' ';
    // The engine's output is fixed by the C++ standard, while the library's distributions may
    // differ between implementations; the plain remainder keeps the messages the same everywhere.
    text += words[random() % words.size()];
  }
  return text;
}

// Subject and body come from one generator in this order, so another draw before or between them
// would change the mail behind each seed. The two word lists share no word and the sender differs
// too, which is what lets a few messages separate the classes.
inline engine::learning::MessageText MakeMail(bool spam, uint32_t seed) {
  std::mt19937 random(seed);
  const auto& words = spam ? kSpamWords : kHamWords;
  engine::learning::MessageText message;
  message.subject = Sentence(words, random, 4);
  message.body = Sentence(words, random, 40);
  message.headers = {{"From", spam ? "deals@offers.example" : "colleague@work.example"}};
  message.field_names = {"From", "To", "Subject"};
  return message;
}

}  // namespace engine_test
