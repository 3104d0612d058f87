/*
 * Turns a decoded message into a list of distinct 64-bit feature hashes, keeping just enough
 * beside them to rebuild each name. Extract empties the output and the set of seen hashes, then
 * sends the parts of the message through helpers that all end in Add, where a repeated hash is
 * dropped. Hashes and sources grow together there, so one index serves both, and a source in turn
 * points into the field and word tables.
 */
#include "services/engine/learning/features.h"

// Short keys are hashed by the million: the hash is inlined rather than called.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>

#include "services/engine/text/words.h"

namespace engine::learning {
namespace {

// Hashes are stored in the model, so these constants and the hashing scheme are frozen: a
// change would orphan every learned count.
constexpr uint64_t kPairMix = 0x9E3779B97F4A7C15ull;
constexpr std::string_view kSubjectPrefix = "subject:";
constexpr std::string_view kUrlPrefix = "url:";
constexpr std::string_view kRulePrefix = "rule:";
constexpr std::string_view kFieldPrefix = "field:";
constexpr std::string_view kStructurePrefix = "mime:";

uint64_t Hash(std::string_view bytes, uint64_t seed) {
  return XXH3_64bits_withSeed(bytes.data(), bytes.size(), seed);
}

// Sizes are bytes of UTF-8, not letters: a lone "é" (2 bytes) passes, while 14 CJK characters of 3
// bytes each (42) do not.
bool IsToken(std::string_view word) {
  return word.size() >= kMinWordBytes && word.size() <= kMaxWordBytes;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool IsIpv4(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

void Features::Clear() {
  hashes_.clear();
  sources_.clear();
  fields_.clear();
  field_evidence_.clear();
  text_.clear();
  words_.clear();
}

// A pair gets distance - 1 stars: 1 gives "free money", 2 gives "click * here". An index out of
// range throws, through at().
std::string Features::Name(size_t index) const {
  const Source& source = sources_.at(index);
  auto word = [this](uint32_t w) {
    return std::string_view(text_).substr(words_[w].begin, words_[w].size);
  };
  std::string name = fields_[source.field];
  name += word(source.first);
  if (source.distance > 0) {
    name += ' ';
    for (uint16_t skipped = 1; skipped < source.distance; ++skipped) name += "* ";
    name += word(source.second);
  }
  return name;
}

void FeatureExtractor::Extract(const MessageText& message, Features& out,
                               text::WordSink* body_words) {
  out.Clear();
  // Must be emptied along with the output: a hash left from the previous message would keep that
  // feature out of this one.
  seen_.clear();

  AddText(message.body, "", kMaxBodyWords, true, out, body_words);
  AddText(message.subject, kSubjectPrefix, kMaxFieldWords, true, out);
  const size_t headers = std::min(message.headers.size(), kMaxHeaderFields);
  for (size_t i = 0; i < headers; ++i) {
    const HeaderField& header = message.headers[i];
    // Fields of the same name, such as several Received, share prefix and seed, so a word they
    // have in common counts once, while the word limit applies to each field separately.
    AddText(header.value, AsciiLower(header.name) + ':', kMaxFieldWords, false, out);
  }
  const size_t names = std::min(message.field_names.size(), kMaxFieldNames);
  for (size_t i = 0; i < names; ++i) {
    AddToken(AsciiLower(message.field_names[i]), kFieldPrefix, out);
  }
  const size_t hosts = std::min(message.url_hosts.size(), kMaxUrlHosts);
  for (size_t i = 0; i < hosts; ++i) AddHost(message.url_hosts[i], out);
  const size_t shapes = std::min(message.structure.size(), kMaxShapes);
  for (size_t i = 0; i < shapes; ++i) AddShape(message.structure[i], out);
  const size_t rules = std::min(message.rule_hits.size(), kMaxRuleHits);
  for (size_t i = 0; i < rules; ++i) AddToken(message.rule_hits[i], kRulePrefix, out);
}

void FeatureExtractor::AddText(std::string_view text, std::string_view prefix, size_t max_words,
                               bool pairs, Features& out, text::WordSink* words) {
  if (text.empty()) return;
  const uint16_t field = AddField(prefix, out);
  const uint64_t seed = Hash(prefix, 0);
  // Emptied so that no pair joins the end of one text to the start of the next.
  window_.clear();
  text::WordReader reader(text);
  std::string_view word;
  size_t n = 0;
  // The limit counts tokens, not words read. Once it is reached, reading goes on only while the
  // sink still wants words.
  while ((n < max_words || words != nullptr) && reader.Next(word)) {
    if (words != nullptr && !words->Word(word)) words = nullptr;  // it has all it wants
    // Skipped words leave the window untouched: in "free a money" the one-byte "a" is passed over
    // and "free money" still pairs at distance 1.
    if (n >= max_words || !IsToken(word)) continue;
    ++n;
    const uint32_t index = AddWord(word, out);
    const uint64_t hash = Hash(word, seed);
    Add(hash, {field, 0, index, 0}, out);
    if (const size_t at = pairs ? std::string_view::npos : word.find('@');
        at != std::string_view::npos) {
      const std::string_view domain = word.substr(at + 1);
      if (IsToken(domain)) Add(Hash(domain, seed), {field, 0, AddWord(domain, out), 0}, out);
    }
    if (!pairs) continue;
    // window_ holds the last kPairSpan tokens, the nearest last.
    for (size_t back = 0; back < window_.size(); ++back) {
      // The earlier word's hash, already seeded with the field, seeds the pair's. So order counts
      // ("free money" is not "money free"), and the distance mixed in sets near pairs apart from
      // wider ones.
      const Recent& earlier = window_[window_.size() - 1 - back];
      const auto distance = static_cast<uint16_t>(back + 1);
      Add(Hash(word, earlier.hash ^ (kPairMix * distance)), {field, distance, earlier.word, index},
          out);
    }
    if (window_.size() == kPairSpan) window_.erase(window_.begin());
    window_.push_back({index, hash});
  }
}

// Looser than IsToken: up to 160 bytes and no minimum but non-empty, since hosts and whole shapes
// run longer than words. Nothing is folded here; callers lowercase where case should not matter.
void FeatureExtractor::AddToken(std::string_view token, std::string_view prefix, Features& out) {
  if (token.empty() || token.size() > kMaxWordBytes * 4) return;
  const uint16_t field = AddField(prefix, out);
  Add(Hash(token, Hash(prefix, 0)), {field, 0, AddWord(token, out), 0}, out);
}

void FeatureExtractor::AddShape(std::string_view shape, Features& out) {
  // The whole shape ("text/html charset:gb2312 base64") and each of its elements: together
  // they tell which software built the message, apart they generalise to unseen mixes.
  AddToken(shape, kStructurePrefix, out);
  // A shape of one element would only yield the same hash again.
  if (shape.find(' ') == std::string_view::npos) return;
  for (size_t at = 0; at < shape.size();) {
    // The last element has no space after it, so the end falls back to the size: "text/html
    // base64" gives 0-9, then 10-16, and 17 ends the loop.
    const size_t end = std::min(shape.find(' ', at), shape.size());
    AddToken(shape.substr(at, end - at), kStructurePrefix, out);
    at = end + 1;
  }
}

void FeatureExtractor::AddHost(std::string_view raw, Features& out) {
  std::string host = AsciiLower(raw);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return;
  AddToken(host, kUrlPrefix, out);
  if (IsIpv4(host)) return;
  // Parent domains down to two labels: "a.b.example.com" gives "b.example.com",
  // "example.com".
  std::string_view rest = host;
  for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    rest.remove_prefix(dot + 1);
    if (rest.find('.') == std::string_view::npos) break;
    AddToken(rest, kUrlPrefix, out);
  }
}

uint16_t FeatureExtractor::AddField(std::string_view prefix, Features& out) {
  for (size_t i = 0; i < out.fields_.size(); ++i) {
    if (out.fields_[i] == prefix) return static_cast<uint16_t>(i);
  }
  out.fields_.emplace_back(prefix);
  // Decided once, when the prefix is first met; every feature of the field then shares this
  // evidence kind.
  const bool text = prefix.empty() || prefix == kSubjectPrefix || prefix == kUrlPrefix;
  out.field_evidence_.push_back(text ? Evidence::kText : Evidence::kForm);
  return static_cast<uint16_t>(out.fields_.size() - 1);
}

uint32_t FeatureExtractor::AddWord(std::string_view word, Features& out) {
  // Offsets rather than pointers, because text_ may move as it grows.
  out.words_.push_back(
      {static_cast<uint32_t>(out.text_.size()), static_cast<uint32_t>(word.size())});
  out.text_ += word;
  return static_cast<uint32_t>(out.words_.size() - 1);
}

void FeatureExtractor::Add(uint64_t hash, Features::Source source, Features& out) {
  // The first occurrence wins and supplies the name; both vectors are pushed only after this
  // check, which keeps them aligned.
  if (!seen_.insert(hash).second) return;
  out.hashes_.push_back(hash);
  out.sources_.push_back(source);
}

}  // namespace engine::learning
