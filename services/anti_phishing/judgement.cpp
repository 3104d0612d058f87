/*
 * Gathers a message's URLs, links and forms into one list of distinct URLs, notes clues against
 * them, and turns the clues into a verdict. JudgeMessage() builds a Judge for one call, and Run()
 * drives it: collect, look up listed URLs, apply the heuristics if they are on, then score.
 * Findings refer to URLs by index, and the same index is used in the judgement's own URL list. The
 * sender's domain and the brands named in the text must be known before links and forms are
 * judged, since they decide which targets count as the sender's own.
 */
#include "services/anti_phishing/judgement.h"

#include <algorithm>
#include <array>
#include <map>

#include "sdk/yra/mail_session.h"
#include "sdk/yra/tbul.h"
#include "services/url_reputation/host_name.h"

namespace anti_phishing {

namespace {

using url_reputation::HostKind;
using url_reputation::UrlBase;
using url_reputation::UrlFacts;

// Also strips control characters. The cast to unsigned matters: where char is signed, UTF-8 bytes
// are negative and would be stripped as well.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

// Only `text` is folded, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// What the judge keeps of each URL it looks at.
struct UrlEntry {
  std::string text;
  std::optional<UrlFacts> facts;  // views into `text`: entries are never moved once made
  std::string unicode_registered;
};

// Good for one Run(), which moves the findings out. It keeps references to its arguments, so they
// must outlive it.
class Judge {
 public:
  Judge(const MessageCase& message, const UrlBase& base, const BrandSet& brands,
        const JudgeOptions& options)
      : message_(message), base_(base), brands_(brands), options_(options) {}

  Judgement Run();

 private:
  size_t AddUrl(std::string_view text);
  void Note(Clue clue, Strength strength, size_t url) {
    findings_.push_back({clue, strength, url});
  }
  // Empty when the URL could not be examined or has no registered domain. The index goes straight
  // into entries_, so kNoUrl must not be passed.
  std::string_view Registered(size_t url) const {
    const auto& facts = entries_[url]->facts;
    return facts ? facts->RegisteredDomain() : std::string_view();
  }
  // Whether a registered domain is the sender's own or a domain of a brand the text names.
  bool IsOwnDomain(std::string_view registered) const;

  void JudgeHost(size_t url);
  void JudgeLink(const LinkEvidence& link, size_t url);
  void JudgeForm(const FormEvidence& form, size_t url);
  void JudgeMessageText();
  std::optional<UrlFacts> DomainInText(std::string_view text, std::string& storage) const;

  const MessageCase& message_;
  const UrlBase& base_;
  const BrandSet& brands_;
  const JudgeOptions& options_;

  // Held by pointer because growing the vector would otherwise move the strings, and a short
  // string keeps its bytes inside the object, which would leave the views in `facts` dangling.
  std::vector<std::unique_ptr<UrlEntry>> entries_;
  std::map<std::string, size_t, std::less<>> index_;  // by host, path and query
  // Filled by JudgeHost() and keyed by the ASCII host; an empty list means the host was looked at
  // and gave no clue.
  std::map<std::string, std::vector<std::pair<Clue, Strength>>, std::less<>> host_clues_;
  std::vector<Finding> findings_;
  Origin origin_;
  std::string origin_registered_;
  TextFacts text_facts_;
};

// Returns the index of the URL's entry, making one only if an equal URL is not there yet. Overlong
// URLs are cut before they are examined, which bounds the work for each.
size_t Judge::AddUrl(std::string_view text) {
  if (text.size() > url_reputation::kMaxUrlBytes)
    text = text.substr(0, url_reputation::kMaxUrlBytes);
  auto entry = std::make_unique<UrlEntry>();
  entry->text = std::string(Trim(text));
  // Examines the entry's own copy and not the argument, because the facts point into the text they
  // were made from.
  entry->facts = base_.Examine(entry->text);
  std::string key = entry->text;
  if (entry->facts) {
    // The scheme is not part of the key, so the same address under http and https shares one entry
    // and keeps the text seen first. A URL that cannot be examined is known by its full text.
    key = entry->facts->host.ascii;
    key.append(entry->facts->parts.path);
    key.append(entry->facts->parts.query);
  }
  if (auto it = index_.find(key); it != index_.end()) return it->second;
  if (entry->facts && !entry->facts->RegisteredDomain().empty())
    entry->unicode_registered = url_reputation::UnicodeHost(entry->facts->RegisteredDomain());
  entries_.push_back(std::move(entry));
  index_.emplace(std::move(key), entries_.size() - 1);
  return entries_.size() - 1;
}

bool Judge::IsOwnDomain(std::string_view registered) const {
  // Without this, a URL that has no registered domain would equal the empty origin_registered_ of
  // a message without a usable sender, and would pass as the sender's own.
  if (registered.empty()) return false;
  if (registered == origin_registered_) return true;
  // A brand's domain counts only if the message names that brand; text_facts_ must be filled
  // before this is asked.
  if (std::optional<size_t> owner = brands_.OwnerOf(registered))
    return std::find(text_facts_.brands_named.begin(), text_facts_.brands_named.end(), *owner) !=
           text_facts_.brands_named.end();
  return false;
}

void Judge::JudgeHost(size_t url) {
  const UrlEntry& entry = *entries_[url];
  if (!entry.facts) return;
  const UrlFacts& facts = *entry.facts;

  if (facts.host.kind != HostKind::kName) {
    Note(Clue::kNumericHost, facts.host.written_as_number ? Strength::kStrong : Strength::kMedium,
         url);
  }
  if (facts.parts.has_userinfo) {
    // "https://bank.example@evil.example/": the reader sees the first name, the browser goes
    // to the second.
    const std::string_view user = facts.parts.userinfo.substr(0, facts.parts.userinfo.find(':'));
    const std::optional<url_reputation::NormalHost> named = url_reputation::NormaliseHost(user);
    // From the user part "acme.com:x" only "acme.com" is tested, and it counts as a domain:
    // strong. A plain "user" has no dot, so it is weak.
    const bool names_domain = named && named->kind == HostKind::kName &&
                              user.find('.') != std::string_view::npos &&
                              base_.HasKnownTopLevel(named->ascii);
    Note(Clue::kUserinfoHost, names_domain ? Strength::kStrong : Strength::kWeak, url);
  }
  const std::string_view registered = facts.RegisteredDomain();
  // The clues below compare names, which a numeric host or one without a registered domain does
  // not have.
  if (facts.host.kind != HostKind::kName || registered.empty()) return;

  // Messages link the same host many times over; its clues are worked out once.
  auto [cached, added] = host_clues_.try_emplace(facts.host.ascii);
  std::vector<std::pair<Clue, Strength>>& clues = cached->second;
  // A brand's own hosts and redirectors keep an empty clue list, so a name inside them is not held
  // against them.
  if (added && !brands_.OwnerOf(registered) && !base_.IsRedirector(facts.host)) {
    // The Unicode form is compared because a lookalike in another script shows only as punycode in
    // the ASCII form.
    const BrandSet::Imitation imitation = brands_.Imitates(entry.unicode_registered, registered);
    if (imitation.resemblance == BrandSet::Resemblance::kConfusable)
      clues.emplace_back(Clue::kLookalikeDomain, Strength::kStrong);
    else if (imitation.resemblance == BrandSet::Resemblance::kSameName)
      clues.emplace_back(Clue::kLookalikeDomain, Strength::kMedium);
    if (std::optional<BrandSet::NameInHost> named =
            brands_.NamedInHost(facts.host.ascii, registered))
      clues.emplace_back(Clue::kBrandInHost,
                         named->whole_domain ? Strength::kStrong : Strength::kMedium);
    if (facts.host.has_punycode &&
        brands_.MixesScripts(url_reputation::UnicodeHost(facts.host.ascii)))
      clues.emplace_back(Clue::kMixedScripts, Strength::kMedium);
  }
  // Noted for each URL of the host, so that each can be marked in the judgement. The score does
  // not grow with it, as Run() counts a kind of clue once.
  for (const auto& [clue, strength] : clues) Note(clue, strength, url);
}

// Finds the first word of a link's text that reads as a domain. The returned facts point into
// `storage`, so the caller must keep that string alive and unchanged while using them. Both the
// bytes and the words looked at are limited.
std::optional<UrlFacts> Judge::DomainInText(std::string_view text, std::string& storage) const {
  if (text.size() > kMaxLinkTextBytes) text = text.substr(0, kMaxLinkTextBytes);
  size_t words = 0;
  while (!text.empty() && words < kMaxLinkTextWords) {
    const size_t start = text.find_first_not_of(" \t\r\n\"'<>()[]");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const size_t end = text.find_first_of(" \t\r\n\"'<>()[]");
    std::string_view word = text.substr(0, end);
    // Advances by the full word before punctuation is trimmed from it, so each round makes
    // progress.
    text.remove_prefix(word.size());
    ++words;
    while (!word.empty() && std::string_view(".,;:!?").find(word.back()) != std::string_view::npos)
      word.remove_suffix(1);
    // A word such as "..." is empty by now and is skipped here as well; a word with '@' is a mail
    // address and not a place the link claims to go.
    if (word.find('.') == std::string_view::npos || word.find('@') != std::string_view::npos)
      continue;
    storage.assign(word);
    std::optional<UrlFacts> facts = base_.Examine(storage);
    if (!facts || facts->host.kind != HostKind::kName || facts->RegisteredDomain().empty())
      continue;
    // A word like "index.html" or "v2.0" is no domain a reader would trust.
    if (!base_.HasKnownTopLevel(facts->host.ascii)) continue;
    return facts;
  }
  return std::nullopt;
}

// Compares the domain the reader sees with the one the link goes to. Ordinary link text such as
// "click here" shows no domain and ends the check early.
void Judge::JudgeLink(const LinkEvidence& link, size_t url) {
  const UrlEntry& target = *entries_[url];
  if (!target.facts) return;
  std::string storage;
  const std::optional<UrlFacts> shown = DomainInText(link.text, storage);
  if (!shown) return;
  const std::string_view shown_domain = shown->RegisteredDomain();
  const std::string_view target_domain = target.facts->RegisteredDomain();
  if (shown_domain == target_domain) return;
  const std::optional<size_t> shown_owner = brands_.OwnerOf(shown_domain);
  // The test of shown_owner is needed: two domains without an owner both give an empty optional,
  // and these compare equal.
  if (shown_owner && brands_.OwnerOf(target_domain) == shown_owner) return;
  if (IsOwnDomain(target_domain)) return;
  if (base_.IsRedirector(target.facts->host)) {
    // A redirector hides where the link goes; only worth a note when the text shows a brand.
    if (shown_owner) Note(Clue::kHiddenTarget, Strength::kWeak, url);
    return;
  }
  Note(Clue::kLinkTextMismatch, shown_owner ? Strength::kStrong : Strength::kMedium, url);
}

void Judge::JudgeForm(const FormEvidence& form, size_t url) {
  // A password field is strong wherever the form posts, even when it has no action and url is
  // kNoUrl.
  if (form.has_password) {
    Note(Clue::kCredentialForm, Strength::kStrong, url);
    return;
  }
  static constexpr std::array<std::string_view, 12> kCredentialInputs = {
      "user", "username",   "login", "email", "pass", "passwd",
      "card", "cardnumber", "cvv",   "ssn",   "pin",  "account"};
  // Whole names are compared, so "email" counts and "email2" does not. The inputs are expected in
  // lower case, as FormEvidence promises.
  const bool asks =
      std::any_of(form.input_names.begin(), form.input_names.end(), [](const std::string& name) {
        return std::find(kCredentialInputs.begin(), kCredentialInputs.end(), name) !=
               kCredentialInputs.end();
      });
  // kNoUrl has to be ruled out before Registered() uses the index.
  if (!asks || url == kNoUrl) return;
  const std::string_view target = Registered(url);
  if (!target.empty() && !IsOwnDomain(target)) Note(Clue::kCredentialForm, Strength::kMedium, url);
}

void Judge::JudgeMessageText() {
  if (!origin_.display_name.empty()) {
    for (size_t brand : brands_.Scan(origin_.display_name).brands_named) {
      // A sender domain without an owner gives an empty optional, which differs from every brand,
      // so an unknown sender using a brand's name is noted too.
      if (brands_.OwnerOf(origin_registered_) != brand) {
        Note(Clue::kSenderNotBrand, Strength::kMedium, kNoUrl);
        break;
      }
    }
  }
  if (!text_facts_.asks_for_account_action) return;
  // Only a message with somewhere to go asks for action in a way that matters here.
  size_t elsewhere = kNoUrl;
  bool any_url = false;
  // Stops at the first URL that leads away from the sender and the named brands; that one stands
  // for the message. If all are their own, `elsewhere` stays kNoUrl.
  for (size_t url = 0; url < entries_.size(); ++url) {
    const std::string_view registered = Registered(url);
    if (registered.empty()) continue;
    any_url = true;
    if (!IsOwnDomain(registered)) {
      elsewhere = url;
      break;
    }
  }
  // A lure with a named brand and a foreign URL is medium and tied to that URL. If no brand is
  // named, or all URLs are the sender's or the brand's own, it is weak and belongs to the message
  // as a whole. Without a URL that has a registered domain nothing is noted.
  if (!text_facts_.brands_named.empty() && elsewhere != kNoUrl)
    Note(Clue::kBrandLure, Strength::kMedium, elsewhere);
  else if (any_url)
    Note(Clue::kLure, Strength::kWeak, kNoUrl);
}

// Links and forms are collected first and judged later, so that their URLs are looked up in the
// listings even when the heuristics are off.
Judgement Judge::Run() {
  Judgement judgement;
  for (const std::string& url : message_.urls) AddUrl(url);

  origin_ = ParseOrigin(message_.origin);
  if (std::optional<url_reputation::NormalHost> host =
          url_reputation::NormaliseHost(origin_.domain))
    origin_registered_ = std::string(base_.RegisteredDomain(*host));

  struct LinkRef {
    const LinkEvidence* link;
    size_t url;
  };
  struct FormRef {
    const FormEvidence* form;
    size_t url;
  };
  std::vector<LinkRef> links;
  std::vector<FormRef> forms;
  std::vector<size_t> data_urls, script_urls;
  if (message_.evidence) {
    const auto& all_links = message_.evidence->links;
    // The limit counts links as they stand in the message, including those skipped below.
    for (size_t i = 0; i < all_links.size() && i < kMaxLinks; ++i) {
      const std::string_view href = Trim(all_links[i].href);
      if (StartsWithNoCase(href, "data:")) {
        // Inline images are data: URLs too; a page or a program in one is not.
        const std::string_view type = Trim(href.substr(5));
        if (!StartsWithNoCase(type, "image/")) data_urls.push_back(AddUrl(href));
        continue;
      }
      if (StartsWithNoCase(href, "javascript:")) {
        script_urls.push_back(AddUrl(href));
        continue;
      }
      // Jumps within the page and mail links lead to no host that could be judged.
      if (href.empty() || href.front() == '#' || StartsWithNoCase(href, "mailto:")) continue;
      links.push_back({&all_links[i], AddUrl(href)});
    }
    const auto& all_forms = message_.evidence->forms;
    for (size_t i = 0; i < all_forms.size() && i < kMaxForms; ++i) {
      const std::string_view action = Trim(all_forms[i].action);
      // A form without an action keeps kNoUrl and so takes no part in the host checks, but
      // JudgeForm() still looks at its inputs.
      forms.push_back({&all_forms[i], action.empty() ? kNoUrl : AddUrl(action)});
    }
  }

  // Runs whatever the options say. A listing counts here only if it is both dangerous and in the
  // phishing category.
  for (size_t url = 0; url < entries_.size(); ++url) {
    const auto& facts = entries_[url]->facts;
    if (!facts) continue;
    const std::optional<url_reputation::Listing> listing = base_.Find(*facts);
    if (listing && listing->dangerous && listing->category == yra::kTbulCategoryPhishing)
      Note(Clue::kListedPhishing, Strength::kStrong, url);
  }

  if (options_.heuristics) {
    // Must come before the calls below: IsOwnDomain(), used for links, forms and the text, reads
    // the brands gathered here.
    text_facts_ = brands_.Scan(message_.subject);
    const TextFacts body = brands_.Scan(message_.text);
    text_facts_.asks_for_account_action |= body.asks_for_account_action;
    // A brand named in both subject and body is kept once. The subject's brands come first, so the
    // merged list need not be in index order.
    for (size_t brand : body.brands_named)
      if (std::find(text_facts_.brands_named.begin(), text_facts_.brands_named.end(), brand) ==
          text_facts_.brands_named.end())
        text_facts_.brands_named.push_back(brand);

    for (size_t url = 0; url < entries_.size(); ++url) JudgeHost(url);
    for (const LinkRef& link : links) JudgeLink(*link.link, link.url);
    for (size_t url : data_urls) Note(Clue::kDataUrl, Strength::kStrong, url);
    for (size_t url : script_urls) Note(Clue::kScriptUrl, Strength::kWeak, url);
    for (const FormRef& form : forms) JudgeForm(*form.form, form.url);
    JudgeMessageText();
  }

  // Holds the strongest finding for each kind of clue. Twenty mismatched links thus add no more
  // than the strongest of them, while different kinds add up.
  std::array<int, kClueKinds> strongest{};
  bool strong = false;
  bool listed = false;
  for (const Finding& finding : findings_) {
    // Listed URLs stay out of the score, because they decide the verdict by themselves further
    // down.
    if (finding.clue == Clue::kListedPhishing) {
      listed = true;
      continue;
    }
    int& kind = strongest[static_cast<size_t>(finding.clue)];
    kind = std::max(kind, static_cast<int>(finding.strength));
    strong |= finding.strength == Strength::kStrong;
  }
  for (int value : strongest) judgement.score += value;
  // One strong clue is enough at every verdict level; the level matters only when weaker clues
  // have to add up.
  const bool heuristic =
      options_.heuristics && (strong || judgement.score >= ScoreNeeded(options_.verdict_level));

  // Built in the order of entries_, so finding.url can index this list directly.
  for (const auto& entry : entries_) judgement.urls.push_back({entry->text});
  // A URL can carry both marks. Heuristic marks are set only when the clues reached a verdict, so
  // a lone weak clue marks no URL, though it stays among the findings.
  for (const Finding& finding : findings_) {
    if (finding.url == kNoUrl) continue;
    if (finding.clue == Clue::kListedPhishing)
      judgement.urls[finding.url].listed_phishing = true;
    else if (heuristic)
      judgement.urls[finding.url].heuristic = true;
  }
  // A listing takes precedence: if the heuristics agree, the detection is still reported as
  // deterministic.
  if (listed) {
    judgement.phishing = true;
    judgement.detect_type = yra::kMailDetectDeterministic;
  } else if (heuristic) {
    judgement.phishing = true;
    judgement.detect_type = yra::kMailDetectHeuristic;
  }
  judgement.findings = std::move(findings_);
  return judgement;
}

}  // namespace

const char* ClueName(Clue clue) {
  switch (clue) {
    case Clue::kListedPhishing:
      return "listed-phishing";
    case Clue::kNumericHost:
      return "numeric-host";
    case Clue::kUserinfoHost:
      return "userinfo-host";
    case Clue::kLookalikeDomain:
      return "lookalike-domain";
    case Clue::kBrandInHost:
      return "brand-in-host";
    case Clue::kMixedScripts:
      return "mixed-scripts";
    case Clue::kLinkTextMismatch:
      return "link-text-mismatch";
    case Clue::kHiddenTarget:
      return "hidden-target";
    case Clue::kDataUrl:
      return "data-url";
    case Clue::kScriptUrl:
      return "script-url";
    case Clue::kCredentialForm:
      return "credential-form";
    case Clue::kSenderNotBrand:
      return "sender-not-brand";
    case Clue::kBrandLure:
      return "brand-lure";
    case Clue::kLure:
      return "lure";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler can warn
  // when a new clue is not given a name.
  return "unknown";
}

// A score of 4 without a strong clue gives a verdict at the sensitive and balanced levels but not
// at the rest. An unknown level falls under the default and needs the most, 6.
int ScoreNeeded(uint32_t verdict_level) {
  switch (verdict_level) {
    case yra::kMailVerdictLevelSensitive:
      return 2;
    case yra::kMailVerdictLevelBalanced:
      return 4;
    default:
      return 6;
  }
}

Origin ParseOrigin(std::string_view origin) {
  Origin parsed;
  origin = Trim(origin);
  std::string_view address = origin;
  // The last '<' is used, so one inside the display name does not start the address. If '>' is
  // missing, the address runs to the end.
  if (const size_t open = origin.rfind('<'); open != std::string_view::npos) {
    const size_t close = origin.find('>', open);
    address = origin.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
    std::string_view name = Trim(origin.substr(0, open));
    // The length test keeps a lone quote from serving as both the opening and the closing one.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    parsed.display_name = std::string(Trim(name));
  } else if (const size_t blank = origin.find_first_of(" \t"); blank != std::string_view::npos) {
    // "user@host (Name)" or "Name user@host": the word with the at-sign is the address.
    size_t at = origin.find('@');
    if (at != std::string_view::npos) {
      size_t start = origin.find_last_of(" \t", at);
      start = start == std::string_view::npos ? 0 : start + 1;
      const size_t end = origin.find_first_of(" \t", at);
      address = origin.substr(start, end == std::string_view::npos ? end : end - start);
      std::string name(origin.substr(0, start));
      if (end != std::string_view::npos) name.append(origin.substr(end));
      parsed.display_name = std::string(Trim(name));
    }
  }
  address = Trim(address);
  // Without an '@' the domain stays empty. The last one is used, so an '@' in the part before it
  // does not end up in the domain.
  if (const size_t at = address.rfind('@'); at != std::string_view::npos)
    parsed.domain = std::string(address.substr(at + 1));
  return parsed;
}

// The temporary Judge lives until the call ends, so its references stay valid and nothing carries
// over from one message to the next.
Judgement JudgeMessage(const MessageCase& message, const url_reputation::UrlBase& base,
                       const BrandSet& brands, const JudgeOptions& options) {
  return Judge(message, base, brands, options).Run();
}

}  // namespace anti_phishing
