// The features of one message: what the model counts. Every feature is a 64-bit hash; its
// name is rebuilt only when a status text needs it.
//
// Tokens, each hashed with a seed of its field, so "free" in the subject and "free" in the
// body are different features:
//   body         words, and pairs of words at most kPairSpan apart ("free money"; a pair
//                further apart names the words skipped with '*': "click * here")
//   subject      the same, named "subject:..."
//   headers      words of each field handed over (kClassifiedHeaders), named "<field>:word"
//                with the field name lowercased; for a word with an '@', also its domain
//   field names  "field:<name>" for every header field the message has: which fields are
//                there tells which software wrote and relayed the mail
//   URL hosts    "url:" with the host and every parent domain of at least two labels
//                ("url:www.shop.example", "url:shop.example")
//   structure    "mime:" with each entry of MessageText::structure and, for a part, each
//                element of it ("mime:text/html charset:gb2312 base64", "mime:text/html",
//                "mime:charset:gb2312", "mime:base64", "mime:html-images:2-3"): the tree
//                and the markup a mailer builds are as telling as its headers, and only the
//                top part's Content-Type is among the header fields read
//   rule hits    "rule:" with the rule's name
// Words come from engine::text::WordReader (NFKC case folded, any script); a word shorter than
// kMinWordBytes or longer than kMaxWordBytes is not a token (single letters carry nothing;
// long runs are encoded blobs and random strings that never repeat), and it breaks no pair.
// A message gives each feature once: the model counts messages, not occurrences.
//
// Pairs reach only the next word: cross validation on the labelled corpus scored pairs that
// skip words lower (with the chi-square combination they re-count the evidence of their words
// without adding their own), while adjacent pairs raised the spam caught at no ham caught
// from 93 % to 97 %.
//
// The structure tokens, measured the same way on the whole engine (bench/engine_detection.sh),
// raised the area under the ROC curve from 0.99914 to 0.99921 with the spam caught unchanged.
// Also measured and left out, as each put fewer spam above the spammiest ham: the words of the
// URL paths behind links, number shapes ("$999") and words written in capitals as tokens of
// their own (they repeat the evidence of their words, and newsletters use them as spam does).
//
// Measured later on the whole engine, on the ten folds and on the half split that
// bench/engine_half_split.sh runs, and left out, as none put more spam above the spammiest ham on
// the ten folds or took a ham off the spam side of the half split: pairs reaching two to four
// words on, tagged by distance, with and without the adjacent ones (up to 908 of 922 spam
// caught, but commercial ham grew certain: 4 of 306 ham at the spam threshold); the shapes of
// header values (Date, Message-ID, Content-Type, From, To, X-Mailer, Return-Path, Reply-To,
// Sender, as runs of letter, digit and punctuation classes); pairs of neighbouring field
// names; the message's set of field names as one token; shape tokens for long words and for
// words mixing letters and digits; words spelt with spaced or punctuated letters folded
// together; URL top-level domains; the body's length in words; which HTML elements the markup
// uses; the words of list fields (X-BeenThere, Errors-To, List-Unsubscribe, List-Post,
// X-Mailman-Version, Mailing-List); pairs of words within header fields (every field read, or
// Received alone, with or without its numbers: a better ROC area and at best one ham fewer on
// the half split, but on the ten folds no more spam above the spammiest ham, and with the
// numbers the trace's dates pair into collection-time tokens that put a ham at the spam
// threshold); and fewer body words read (200 to 1,500). Apart from the sparse pairs (area
// under the ROC curve down to 0.990) and a cap of 400 body words (0.996), none moved the area
// by more than 0.0004 from 0.99921.
#pragma once

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/learning/message_text.h"
#include "services/engine/text/words.h"

namespace engine::learning {

inline constexpr size_t kMinWordBytes = 2;
inline constexpr size_t kMaxWordBytes = 40;
inline constexpr size_t kPairSpan = 1;
// Bounds on the work for one message: words read from the body, the subject and each header
// field, and how many header fields, names, hosts and rule hits are read.
inline constexpr size_t kMaxBodyWords = 5000;
inline constexpr size_t kMaxFieldWords = 200;
inline constexpr size_t kMaxHeaderFields = 200;
inline constexpr size_t kMaxFieldNames = 200;
inline constexpr size_t kMaxUrlHosts = 200;
inline constexpr size_t kMaxRuleHits = 200;
inline constexpr size_t kMaxShapes = 120;

// The two sources of a message's evidence, which the classifier weighs apart (model.h): what
// the sender wrote (body, subject, link hosts), and how the message was made and carried
// (header words, field names, structure, rule hits).
enum class Evidence : uint8_t { kText, kForm };

class Features {
 public:
  size_t size() const { return hashes_.size(); }
  const std::vector<uint64_t>& hashes() const { return hashes_; }
  // The token's name as status texts show it, e.g. "subject:free" or "click * here".
  std::string Name(size_t index) const;
  Evidence EvidenceOf(size_t index) const { return field_evidence_[sources_[index].field]; }

 private:
  friend class FeatureExtractor;

  struct Span {
    uint32_t begin;
    uint32_t size;
  };
  struct Source {
    uint16_t field;     // index into fields_
    uint16_t distance;  // 0 for a single word, else the distance of the pair
    uint32_t first;     // index into words_
    uint32_t second;    // second word of a pair
  };

  void Clear();

  std::vector<uint64_t> hashes_;
  std::vector<Source> sources_;
  std::vector<std::string> fields_;       // name prefixes: "", "subject:", "from:", ...
  std::vector<Evidence> field_evidence_;  // beside fields_
  std::string text_;                      // the folded words, back to back
  std::vector<Span> words_;
};

// Reusable: keeps its buffers between messages. One per thread.
class FeatureExtractor {
 public:
  FeatureExtractor() = default;
  FeatureExtractor(const FeatureExtractor&) = delete;
  FeatureExtractor& operator=(const FeatureExtractor&) = delete;

  // `body_words`, when given, receives every word of the body in order (not only the tokens),
  // from the same pass: the local database's fingerprint is made from them.
  void Extract(const MessageText& message, Features& out, text::WordSink* body_words = nullptr);

 private:
  void AddText(std::string_view text, std::string_view prefix, size_t max_words, bool pairs,
               Features& out, text::WordSink* words = nullptr);
  void AddToken(std::string_view token, std::string_view prefix, Features& out);
  uint16_t AddField(std::string_view prefix, Features& out);
  uint32_t AddWord(std::string_view word, Features& out);
  void AddHost(std::string_view host, Features& out);
  void AddShape(std::string_view shape, Features& out);
  void Add(uint64_t hash, Features::Source source, Features& out);

  struct Recent {
    uint32_t word;
    uint64_t hash;
  };

  boost::unordered_flat_set<uint64_t> seen_;
  std::vector<Recent> window_;
};

}  // namespace engine::learning
