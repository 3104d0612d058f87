/*
 * Turns the plug-in's record into checked plain values and matches the user's lists against a
 * message. FromRecord does the work that is the same for every message: it drops unused rules,
 * folds patterns to upper case and brings numbers into range. MatchLists then folds only the
 * message's side and compares, so both sides must go through the same host::ToUpper. It reports
 * white and black findings side by side and does not decide between them.
 */
#include "services/engine/service/user_parameters.h"

#include <algorithm>

#include "host/base/unicode.h"
#include "plugin/records/engine_records.h"
#include "plugin/records/wildcard_match.h"

namespace engine::service {
namespace {

constexpr int32_t kMaxSensitivity = 50;
// Weights of found phrases are summed up to this; anything from 100 on decides alone.
constexpr uint64_t kMaxWeight = 10000;

// A list that is switched off comes back empty, which MatchLists takes as nothing to look for.
std::vector<ListRule> RulesOf(const as::records::RecordVector<cAsBwListRule>& rules, tDWORD use) {
  std::vector<ListRule> out;
  if (!use) return out;
  for (const cAsBwListRule& rule : rules) {
    // An empty pattern must not get through: as a phrase it would be found in every text.
    if (!rule.Enabled || rule.Pattern.empty()) continue;
    ListRule r;
    r.pattern = std::u16string(rule.Pattern.view());
    r.folded = host::ToUpper(r.pattern);
    r.weight = rule.Weight;
    // Only PhraseFound reads this. Address rules go through WildcardMatch either way, as they must
    // fit the whole address.
    r.wildcard = r.pattern.find_first_of(u"*?[\\") != std::u16string::npos;
    out.push_back(std::move(r));
  }
  return out;
}

// A phrase with no wildcard anywhere in the folded text; with wildcards, the pattern fitted
// with a '*' at each end so that it may stand anywhere.
bool PhraseFound(const ListRule& rule, std::u16string_view folded_text) {
  if (!rule.wildcard) return folded_text.find(rule.folded) != std::u16string_view::npos;
  // The phrase "cheap*pills" is folded to "CHEAP*PILLS" and matched as "*CHEAP*PILLS*".
  std::u16string anywhere;
  anywhere.reserve(rule.folded.size() + 2);
  anywhere += u'*';
  anywhere += rule.folded;
  anywhere += u'*';
  return as::records::WildcardMatch(folded_text, anywhere);
}

// Cut at a character boundary.
std::string_view Prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // UTF-8 continuation bytes have the form 10xxxxxx; the cut moves back until it stands before a
  // character's first byte. Cutting "abcé" (five bytes) at 4 lands on the second byte of "é",
  // steps back to 3 and gives "abc".
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

UserParameters FromRecord(const qivflt::CQivFltUserParams& record) {
  UserParameters p;
  p.full_check = record.Option0 != 0;
  p.methods = record.Option1;
  for (size_t i = 0; i < kRuleFamilies; ++i) p.families[i] = record.MethodOptions[i].Value != 0;
  // A trigger is on only at exactly 1, while a rule family above is on at any value but zero.
  for (size_t i = 0; i < p.trusted_flags.size(); ++i)
    p.trusted_flags[i] = record.TriggerOptions[i].Value == 1;
  // Read as a signed number and held within 50 either way: 80 becomes 50, -80 becomes -50.
  p.sensitivity =
      std::clamp(static_cast<int32_t>(record.UserOption.Value), -kMaxSensitivity, kMaxSensitivity);
  // Zero stands for not set and gives the default; anything above 100 is taken as 100.
  p.spam_level = record.SpamLevelHigh ? std::min<uint32_t>(record.SpamLevelHigh, 100)
                                      : qivflt::kDefaultSpamLevel;
  p.probable_level = record.SpamLevelLow ? std::min<uint32_t>(record.SpamLevelLow, 100)
                                         : qivflt::kDefaultProbableSpamLevel;
  // Has to follow both levels, defaults included: with a spam level of 60, a probable level of 90
  // comes down to 60.
  p.probable_level = std::min(p.probable_level, p.spam_level);
  p.white_addresses = RulesOf(record.WhiteAddresses, record.UseWhiteAddresses);
  p.black_addresses = RulesOf(record.BlackAddresses, record.UseBlackAddresses);
  p.white_phrases = RulesOf(record.WhitePhrases, record.UseWhitePhrases);
  p.black_phrases = RulesOf(record.BlackPhrases, record.UseBlackPhrases);
  return p;
}

ListFindings MatchLists(const UserParameters& params, const mime::Message& message,
                        std::string_view text) {
  ListFindings found;
  if (!params.white_addresses.empty() || !params.black_addresses.empty()) {
    for (const mime::Address& from : message.from) {
      // A pattern such as "*" would match an empty address too.
      if (from.address.empty()) continue;
      const std::u16string address = host::Utf8ToUtf16(from.address);
      const std::u16string folded = host::ToUpper(address);
      // Stops at the first rule that fits, so an address is listed once per list however many
      // rules match it. Patterns are never empty, so an empty first_rule means none has matched
      // yet.
      const auto match = [&](const std::vector<ListRule>& rules, std::vector<std::u16string>& out,
                             std::u16string& first_rule) {
        for (const ListRule& rule : rules) {
          if (!as::records::WildcardMatch(folded, rule.folded)) continue;
          if (first_rule.empty()) first_rule = rule.pattern;
          out.push_back(address);
          return;
        }
      };
      match(params.white_addresses, found.white_addresses, found.white_address_rule);
      match(params.black_addresses, found.black_addresses, found.black_address_rule);
    }
  }
  if (!params.white_phrases.empty() || !params.black_phrases.empty()) {
    std::string both(Prefix(message.Subject(), kMaxPhraseTextBytes));
    both += '\n';
    // Subject, line end and text share one limit: a subject of 68 bytes leaves 32768 - 69 = 32699
    // for the text. A subject that fills the limit makes the joined string one byte longer than
    // it; the inner min then leaves 0 instead of letting the subtraction wrap.
    both += Prefix(text, kMaxPhraseTextBytes - std::min(kMaxPhraseTextBytes, both.size()));
    const std::u16string folded = host::ToUpper(host::Utf8ToUtf16(both));
    const auto match = [&](const std::vector<ListRule>& rules, std::vector<std::u16string>& out,
                           uint32_t& weight) {
      // Unlike the addresses, each phrase found counts, once per rule however often it occurs. The
      // sum is taken in 64 bits so that a large weight cannot wrap before the cap: 60 and 50 give
      // 110, 9990 and 100 give 10000.
      for (const ListRule& rule : rules) {
        if (!PhraseFound(rule, folded)) continue;
        out.push_back(rule.pattern);
        weight =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{weight} + rule.weight, kMaxWeight));
      }
    };
    match(params.white_phrases, found.white_phrases, found.white_weight);
    match(params.black_phrases, found.black_phrases, found.black_weight);
  }
  return found;
}

}  // namespace engine::service
