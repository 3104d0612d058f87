/*
 * Makes a verdict from one message's analysis and the user's settings: a status, a probability and
 * the lines that explain them. Decide goes through the findings that settle the matter alone and
 * returns at the first that applies. Otherwise CombinedProbability joins classifier and rules,
 * phrases and sensitivity move the result, and the thresholds choose the status. Each way out
 * passes through the same lambda, which puts the deciding line first and has AddDetails append the
 * evidence. Nothing is kept between calls.
 */
#include "services/engine/service/decision.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/base/unicode.h"

namespace engine::service {
namespace {

// Indexed by the flag's distance from kFlagDeliveryReport, as trusted_flags is, so the order must
// follow the flag numbers and each trigger needs a name here.
constexpr const char* kFlagNames[] = {"delivery report", "read receipt", "signed", "encrypted"};

std::string Percent(double fraction) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", std::clamp(fraction, 0.0, 1.0) * 100);
  return text;
}

std::string Number(double value) {
  char text[24];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Utf8(std::u16string_view text) {
  return host::Utf16ToUtf8(text);
}

// "\"a\", \"b\"" for a list of patterns.
std::string Quoted(const std::vector<std::u16string>& items) {
  std::string out;
  for (const std::u16string& item : items) {
    if (!out.empty()) out += ", ";
    out += '"' + Utf8(item) + '"';
  }
  return out;
}

std::string BanLine(const localdb::Match& match) {
  std::string line = match.exact ? "banned: local database entry " + std::to_string(match.id)
                                 : "banned: near copy (" + Percent(match.similarity) +
                                       ") of local database entry " + std::to_string(match.id);
  if (!match.note.empty()) line += " (" + match.note + ")";
  return line;
}

std::string ScoreLine(int32_t status, double probability, const Analysis& a,
                      const ListFindings& lists, const UserParameters& params) {
  std::string line = status == kSpam           ? "spam "
                     : status == kProbableSpam ? "probable spam "
                                               : "not spam ";
  line += Percent(probability);
  std::string parts;
  // The first part follows a colon and later ones a comma, as in "spam 97%: classifier 95%, rules
  // 7.5". Weights and a sensitivity of zero are not mentioned.
  const auto add = [&](const std::string& part) { parts += (parts.empty() ? ": " : ", ") + part; };
  if (a.classification) add("classifier " + Percent(a.classification->probability));
  if (a.rules) add("rules " + Number(a.rules->score));
  if (lists.black_weight) add("black phrases " + std::to_string(lists.black_weight) + "%");
  if (lists.white_weight) add("white phrases " + std::to_string(lists.white_weight) + "%");
  if (params.sensitivity) add("sensitivity " + std::to_string(params.sensitivity));
  return line + parts;
}

void AddDetails(const Analysis& a, const ListFindings& lists, std::vector<std::string>& texts) {
  if (a.rules) {
    // Takes the first hits as they come. Nothing is sorted here, so naming the highest scores
    // relies on the order of the scan result.
    const size_t named = std::min(kRulesNamed, a.rules->hits.size());
    for (size_t i = 0; i < named; ++i) {
      const rules::Rule& rule = *a.rules->hits[i];
      std::string line = "rule ";
      line.reserve(line.size() + rule.name.size() + 16 + rule.description.size());
      line.append(rule.name).append(" ").append(Number(rule.score)).append(": ");
      line.append(rule.description);
      texts.push_back(StatusLine(line));
    }
  }
  if (a.classification && !a.classification->top.empty())
    texts.push_back(StatusLine(learning::Summary(*a.classification)));
  if (!lists.black_phrases.empty())
    texts.push_back(StatusLine("black phrases: " + Quoted(lists.black_phrases)));
  if (!lists.white_phrases.empty())
    texts.push_back(StatusLine("white phrases: " + Quoted(lists.white_phrases)));
  if (!a.trouble.empty()) texts.push_back(StatusLine(a.trouble));
}

}  // namespace

// One byte more than the limit is copied: it shows that the text was too long, and it is the byte
// the cut looks at.
std::string StatusLine(std::string_view text) {
  // Only what the cut keeps is copied; a character the cut splits is dropped below.
  std::string line(text.substr(0, kMaxStatusTextBytes + 1));
  for (char& c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  if (line.size() > kMaxStatusTextBytes) {
    // Steps back over UTF-8 continuation bytes. If a two-byte character fills bytes 159 and 160,
    // the cut moves from 160 to 159 and the whole character goes.
    size_t cut = kMaxStatusTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

double CombinedProbability(std::optional<double> classifier, std::optional<double> rule_score,
                           const ScoreWeights& weights) {
  double z = 0;
  double doubt = 1;
  if (classifier) {
    // Keeps the logarithm finite at 0 and 1. The limit is about 27.6 in log-odds, so the default
    // max_evidence of 24 is the bound that takes effect.
    const double p = std::clamp(*classifier, 1e-12, 1 - 1e-12);
    z = weights.classifier_weight *
        std::clamp(std::log(p / (1 - p)), -weights.max_evidence, weights.max_evidence);
    doubt = 1 - std::abs(2 * p - 1);
  }
  if (rule_score) z += doubt * weights.rule_weight * (*rule_score - weights.rule_offset);
  return 1 / (1 + std::exp(-z));
}

Verdict Decide(const Analysis& a, const UserParameters& params, const ScoreWeights& weights) {
  Verdict v;
  v.flags = a.flags;
  v.lists = MatchLists(params, *a.message, a.text.body);
  const ListFindings& lists = v.lists;
  // Fills the verdict that Decide returns. The deciding line goes to the front and the details
  // after it, so callers can rely on the first text being the reason.
  const auto decided = [&](int32_t status, double probability, std::string line) {
    v.status = status;
    v.probability = probability;
    v.texts.insert(v.texts.begin(), StatusLine(line));
    AddDetails(a, lists, v.texts);
    return v;
  };

  if (!lists.white_addresses.empty())
    return decided(kTrusted, 0,
                   "trusted: sender " + Utf8(lists.white_addresses.front()) +
                       " on the white list (" + Utf8(lists.white_address_rule) + ")");
  if (!lists.black_addresses.empty())
    return decided(kBlackListed, 1,
                   "black list: sender " + Utf8(lists.black_addresses.front()) + " (" +
                       Utf8(lists.black_address_rule) + ")");
  if (a.banned) return decided(kSpam, 1, BanLine(*a.banned));
  // Only a total of 100 or more decides here; a lighter one goes on to move the probability
  // further down.
  if (lists.white_weight >= 100)
    return decided(kTrusted, 0, "trusted: white phrases " + Quoted(lists.white_phrases));
  if (lists.black_weight >= 100)
    return decided(kBlackListed, 1, "black phrases " + Quoted(lists.black_phrases));
  switch (a.test) {
    case TestMessage::kSpam:
      return decided(kSpam, 1, "test message: spam");
    case TestMessage::kProbableSpam:
      return decided(kProbableSpam, params.probable_level / 100.0, "test message: probable spam");
    case TestMessage::kHam:
      return decided(kNotSpam, 0, "test message: not spam");
    case TestMessage::kNone:
      break;
  }
  for (const uint32_t flag : a.flags) {
    const size_t trigger = flag - qivflt::kFlagDeliveryReport;
    // The first comparison keeps a flag numbered below the delivery report from being used as an
    // index. Of several trusted flags, the first in the list is named.
    if (flag >= qivflt::kFlagDeliveryReport && trigger < params.trusted_flags.size() &&
        params.trusted_flags[trigger])
      return decided(kNotSpamByTrigger, 0,
                     std::string("not spam: ") + kFlagNames[trigger] + ", by the user's trigger");
  }

  std::optional<double> classifier;
  if (a.classification) classifier = a.classification->probability;
  std::optional<double> rule_score;
  if (a.rules) rule_score = a.rules->score;
  double p = CombinedProbability(classifier, rule_score, weights);
  // Black phrases of 50 % take 0.6 to 1 - 0.4 * 0.5 = 0.8; white ones of 25 % then take 0.8 to
  // 0.6.
  if (lists.black_weight) p = 1 - (1 - p) * (1 - lists.black_weight / 100.0);
  if (lists.white_weight) p *= 1 - lists.white_weight / 100.0;
  // Sensitivity counts in percentage points, so 10 adds 0.10. The clamp keeps the sum a
  // probability.
  p = std::clamp(p + params.sensitivity / 100.0, 0.0, 1.0);
  // Compared in whole percent steps, so that a threshold of 90 means 90 % exactly.
  const double percent = p * 100 + 1e-9;
  // The spam level is tested first, so a probable level at or above it leaves no room for probable
  // spam.
  const int32_t status = percent >= params.spam_level       ? kSpam
                         : percent >= params.probable_level ? kProbableSpam
                                                            : kNotSpam;
  return decided(status, p, ScoreLine(status, p, a, lists, params));
}

}  // namespace engine::service
