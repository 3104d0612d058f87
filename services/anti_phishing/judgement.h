// How a message is judged phishing. Deterministically, at every verdict level and in both
// modes: a URL of the message (added, linked or a form's target) is on the phishing list; the
// verdict is then of type 1 whatever the heuristics find. Heuristically, only where the mode
// allows it (3), for a verdict of type 2: clues, each weak, medium or strong, of which the
// strongest of each kind counts towards a score, and the verdict level sets what is enough:
//
//   level 3 (cautious, the default)  a strong clue, or a score of 6 (three medium clues)
//   level 2 (balanced)               a score of 4: a strong clue, or two medium ones
//   level 1 (sensitive)              a score of 2: one medium clue, or two weak ones
//
// Clues of a URL's host: an IP literal (strong when written as a bare number), user
// information that names a domain ("https://bank.example@evil.example/", strong), a
// registered domain that looks like a protected brand's (ICU's confusable skeleton, strong)
// or is the brand's name under a suffix it does not own (medium), a brand's domain or name
// among the host's labels (strong, medium), a name mixing scripts (medium). Clues of a link:
// visible text naming another domain than the target (strong when the text names a protected
// brand's domain), a brand's domain hidden behind a redirector (weak), a data: URL holding a
// page (strong), a javascript: URL (weak). Clues of a form: a password input (strong), login
// or card inputs posting to a domain other than the sender's (medium). Clues of the message:
// a sender whose display name names a brand but whose domain is not the brand's (medium), a
// text that names a brand, asks for account action and links elsewhere (medium), or only
// asks for account action (weak).
//
// Links to the sender's own registered domain, or to a domain of the brand they name, are
// never a mismatch: that is how legitimate mail tracks its clicks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/anti_phishing/brands.h"
#include "services/anti_phishing/evidence.h"
#include "services/url_reputation/url_base.h"

namespace anti_phishing {

// Links and forms of one message that are looked at; the rest of a hostile message's
// thousands are not.
constexpr size_t kMaxLinks = 2000;
constexpr size_t kMaxForms = 100;
// The visible text of a link is searched for a domain in its first bytes and words.
constexpr size_t kMaxLinkTextBytes = 1024;
constexpr size_t kMaxLinkTextWords = 16;

enum class Strength : uint8_t { kWeak = 1, kMedium = 2, kStrong = 4 };

enum class Clue : uint8_t {
  kListedPhishing,  // deterministic
  kNumericHost,
  kUserinfoHost,
  kLookalikeDomain,
  kBrandInHost,
  kMixedScripts,
  kLinkTextMismatch,
  kHiddenTarget,
  kDataUrl,
  kScriptUrl,
  kCredentialForm,
  kSenderNotBrand,
  kBrandLure,
  kLure,
};
constexpr size_t kClueKinds = static_cast<size_t>(Clue::kLure) + 1;

// A short name of a clue, for traces and reports ("lookalike-domain").
const char* ClueName(Clue clue);

constexpr size_t kNoUrl = static_cast<size_t>(-1);

struct Finding {
  Clue clue;
  Strength strength;
  size_t url = kNoUrl;  // index into Judgement::urls; kNoUrl for a clue of the whole message
};

struct MessageCase {
  const std::vector<std::string>& urls;  // added by the plug-in, in order
  const MessageEvidence* evidence = nullptr;
  std::string_view text;
  std::string_view subject;
  std::string_view origin;
};

struct JudgedUrl {
  std::string text;
  bool listed_phishing = false;
  bool heuristic = false;  // carries a clue that counted towards a heuristic verdict
};

struct Judgement {
  bool phishing = false;
  uint8_t detect_type = 0;      // yra::kMailDetect*, when phishing
  std::vector<JudgedUrl> urls;  // every URL looked at: added ones first, then linked ones
  std::vector<Finding> findings;
  int score = 0;  // of the heuristic clues
};

struct JudgeOptions {
  uint32_t verdict_level = 3;  // yra::kMailVerdictLevel*
  bool heuristics = false;
};

// The heuristic score a verdict level asks for, and whether a strong clue alone is enough.
int ScoreNeeded(uint32_t verdict_level);

Judgement JudgeMessage(const MessageCase& message, const url_reputation::UrlBase& base,
                       const BrandSet& brands, const JudgeOptions& options);

// The address's domain of a sender text ("Name <user@host>", "user@host"), and its display
// name; empty parts when the text has none.
struct Origin {
  std::string display_name;
  std::string domain;
};
Origin ParseOrigin(std::string_view origin);

}  // namespace anti_phishing
