/*
 * Keeps the learned token counts in memory, scores a message against them and turns the result
 * into a line of text. Counts arrive through Apply, as changes read from the store, or through
 * Replace, as a whole table; the two message totals must arrive with them, since Score derives
 * every token's probability from both. Score looks up each feature hash, drops tokens too close to
 * 0.5, keeps the strongest up to a limit and turns their combined log-odds into a probability.
 * Summary reads only the Classification that Score returns.
 */
#include "services/engine/learning/model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace engine::learning {
std::string Summary(const Classification& classification) {
  char head[48];
  std::snprintf(head, sizeof head, "classifier %.1f%% spam", classification.probability * 100);
  std::string line = head;
  for (size_t i = 0; i < classification.top.size(); ++i) {
    line += i == 0 ? ": " : ", ";
    line += classification.top[i].name;
  }
  for (char& c : line) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  if (line.size() > kMaxSummaryBytes) {
    // line[cut] is the first byte to go. If it is a UTF-8 continuation byte, the cut would split a
    // character, so it moves back to the lead byte and drops the whole character: with a
    // three-byte character at 159 to 161, cut goes from 160 to 159.
    size_t cut = kMaxSummaryBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return line;
}

TokenCounts Model::Counts(uint64_t hash) const {
  const TokenCounts* counts = counts_.Find(hash);
  return counts ? *counts : TokenCounts{};
}

void Model::Apply(const ModelChanges& changes) {
  // Sized as if every change were a new token, so no Set in the loop has to rehash: 1000 held and
  // 100 changed reserve room for 1100.
  counts_.Reserve(counts_.size() + changes.tokens.size());
  for (const auto& [hash, counts] : changes.tokens) {
    if (counts.spam == 0 && counts.ham == 0) {
      // The store keeps a row whose counts fell to zero, which is how the removal gets here.
      counts_.Erase(hash);
    } else {
      counts_.Set(hash, counts);
    }
  }
  spam_messages_ = changes.state.spam_messages;
  ham_messages_ = changes.state.ham_messages;
}

void Model::Clear() {
  counts_.Clear();
  spam_messages_ = ham_messages_ = 0;
}

void Model::Replace(TokenTable&& counts, uint64_t spam_messages, uint64_t ham_messages) {
  counts_ = std::move(counts);
  spam_messages_ = spam_messages;
  ham_messages_ = ham_messages;
}

Classification Model::Score(const Features& features, const ScoringParameters& parameters) const {
  struct Kept {
    size_t feature;
    double f;
    double deviation;
  };
  // Keeps its capacity from one message to the next, and one per thread lets const calls run side
  // by side. It still holds the last message's entries until cleared.
  thread_local std::vector<Kept> kept;
  kept.clear();
  const TokenRates rates(spam_messages_, ham_messages_, parameters);
  const std::vector<uint64_t>& hashes = features.hashes();
  // Nearly every look-up misses the cache: the lines of the hashes a few places ahead are
  // asked for while the present one is read.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < std::min(kAhead, hashes.size()); ++i) counts_.Prefetch(hashes[i]);
  for (size_t i = 0; i < hashes.size(); ++i) {
    if (i + kAhead < hashes.size()) counts_.Prefetch(hashes[i + kAhead]);
    const TokenCounts* counts = counts_.Find(hashes[i]);
    if (counts == nullptr) continue;  // unknown: the prior, which never passes min_deviation
    const double f = rates.Probability(*counts);
    const double deviation = std::fabs(f - 0.5);
    if (deviation >= parameters.min_deviation) kept.push_back({i, f, deviation});
  }
  auto stronger = [](const Kept& a, const Kept& b) {
    // Equal deviations fall back to the feature's position, so the same message always keeps and
    // names the same tokens.
    return a.deviation != b.deviation ? a.deviation > b.deviation : a.feature < b.feature;
  };
  if (kept.size() > parameters.max_tokens) {
    // Only splits the strongest from the rest, without ordering them, which is enough for the
    // sums; the few tokens to be named are sorted later.
    std::nth_element(kept.begin(), kept.begin() + parameters.max_tokens, kept.end(), stronger);
    kept.resize(parameters.max_tokens);
  }

  // The text and the form tested apart, their log-odds added (model.h).
  ChiSquareSums sums[2];
  for (const Kept& k : kept) sums[static_cast<size_t>(features.EvidenceOf(k.feature))].Add(k.f);
  const double log_odds = sums[0].LogOdds() + sums[1].LogOdds();

  Classification result;
  // The logistic function: log-odds of 0 give 0.5, and 2 gives about 0.88.
  result.probability = 1 / (1 + std::exp(-log_odds));

  const bool spam = result.probability >= 0.5;
  auto first = [&](const Kept& a, const Kept& b) {
    // True when the token leans the way the verdict went. Under a spam verdict a token at 0.9 is
    // named before one at 0.01, although the latter deviates more.
    const bool a_for = (a.f >= 0.5) == spam;
    const bool b_for = (b.f >= 0.5) == spam;
    return a_for != b_for ? a_for : stronger(a, b);
  };
  const size_t named = std::min(kTopTokens, kept.size());
  std::partial_sort(kept.begin(), kept.begin() + named, kept.end(), first);
  for (size_t i = 0; i < named; ++i) {
    result.top.push_back({features.Name(kept[i].feature), kept[i].f});
  }
  return result;
}

}  // namespace engine::learning
