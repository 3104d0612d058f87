// A user's parameters as the engine keeps them: the options of the record the plug-in sends
// (plugin/records/engine_records.h), read once into plain values, and the list rules in use,
// with what matching them needs worked out in advance. What each value means:
// sdk/qivflt/engine_options.h.
//
// A UserParameters never changes once made; the service shares it between concurrent checks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/qivflt/engine_options.h"
#include "services/engine/mime/message.h"

namespace qivflt {
class CQivFltUserParams;
}

namespace engine::service {

// The rule families options 10 to 15 switch, in option order.
enum class RuleFamily : uint8_t { kHeader, kText, kHtml, kUrl, kRaw, kMeta };
inline constexpr size_t kRuleFamilies = 6;

struct ListRule {
  std::u16string pattern;  // as the user wrote it: what the result lists name
  std::u16string folded;   // upper-cased, as it is matched
  uint32_t weight = 100;   // percent
  bool wildcard = false;   // holds '*', '?', '[' or '\'
};

struct UserParameters {
  bool full_check = true;  // Option0
  uint32_t methods = 0xFFFFFFFFu;
  std::array<bool, kRuleFamilies> families{true, true, true, true, true, true};
  // Triggers of the MIME flags 24 to 27: take a message with the flag for not spam.
  std::array<bool, 4> trusted_flags{};
  int32_t sensitivity = 0;  // percentage points
  uint32_t spam_level = qivflt::kDefaultSpamLevel;
  uint32_t probable_level = qivflt::kDefaultProbableSpamLevel;
  std::vector<ListRule> white_addresses, black_addresses, white_phrases, black_phrases;

  bool Uses(uint32_t method) const { return (methods & method) != 0; }
  bool UsesScoring(uint32_t method) const { return full_check && Uses(method); }
};

// The parameters the record gives: the rules of the lists whose switch is on and whose rule
// is enabled, the thresholds made sane.
UserParameters FromRecord(const qivflt::CQivFltUserParams& record);

// What the user's lists say of one message.
struct ListFindings {
  std::vector<std::u16string> white_addresses, black_addresses;  // the sender's addresses
  std::vector<std::u16string> white_phrases, black_phrases;      // the rules' patterns
  // The pattern of the first address rule that matched, for the status text.
  std::u16string white_address_rule, black_address_rule;
  uint32_t white_weight = 0;  // the weights of the phrases found, summed
  uint32_t black_weight = 0;
};

// Bytes of subject and text the phrases are looked for in: spam says what it sells early, and
// a wildcard costs pattern length times text length.
inline constexpr size_t kMaxPhraseTextBytes = 32 * 1024;

// The sender addresses are those of From; the phrases are looked for in the subject and in
// `text`.
ListFindings MatchLists(const UserParameters& params, const mime::Message& message,
                        std::string_view text);

}  // namespace engine::service
