/*
 * Pins down which tokens the feature extractor makes from the parts of a message, and how it
 * names, hashes and bounds them. Most tests fill in a few fields of a MessageText, pass it through
 * Names and compare the complete set, so an extra token fails as surely as a missing one. The
 * others call the extractor directly to look at the hashes or at the kind of evidence behind a
 * token. The last two go just past a limit to see where reading stops.
 */
#include "services/engine/learning/features.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using engine::learning::FeatureExtractor;
using engine::learning::Features;
using engine::learning::MessageText;

// A multiset, so that a token listed twice shows up as a difference, while the order of the tokens
// doesn't matter.
std::multiset<std::string> Names(const MessageText& message) {
  FeatureExtractor extractor;
  Features features;
  extractor.Extract(message, features);
  std::multiset<std::string> names;
  for (size_t i = 0; i < features.size(); ++i) names.insert(features.Name(i));
  return names;
}

TEST(Features, NamesEveryKindOfToken) {
  MessageText message;
  message.body = "Free money now";
  message.subject = "Cheap pills";
  message.headers = {{"From", "Joe <Joe@Example.com>"}};
  message.field_names = {"From", "X-Mailer"};
  message.url_hosts = {"WWW.Shop.Example.COM."};
  message.rule_hits = {"HTML_ONLY"};
  // Words are lowercased, but the rule name keeps its case. The host loses its final dot and adds
  // its parent domains down to example.com, not com. Pairs stay inside one field: there is none of
  // "now" with "cheap".
  const std::multiset<std::string> expected = {
      "free",
      "money",
      "now",
      "free money",
      "money now",
      "subject:cheap",
      "subject:pills",
      "subject:cheap pills",
      "from:joe",
      "from:joe@example.com",
      "from:example.com",
      "field:from",
      "field:x-mailer",
      "url:www.shop.example.com",
      "url:shop.example.com",
      "url:example.com",
      "rule:HTML_ONLY",
  };
  EXPECT_EQ(Names(message), expected);
}

TEST(Features, TellsTheTextFromTheForm) {
  MessageText message;
  message.body = "Free money";
  message.subject = "Cheap";
  message.headers = {{"From", "Joe"}};
  message.field_names = {"X-Mailer"};
  message.url_hosts = {"shop.example"};
  message.structure = {"text/html"};
  message.rule_hits = {"HTML_ONLY"};
  FeatureExtractor extractor;
  Features features;
  extractor.Extract(message, features);
  // Both sets are compared whole, so a token filed under the wrong kind fails twice. A URL's host
  // counts as text, while the sender, field names, structure and rules count as form. shop.example
  // adds no parent, as just one label would remain.
  std::set<std::string> text, form;
  for (size_t i = 0; i < features.size(); ++i)
    (features.EvidenceOf(i) == engine::learning::Evidence::kText ? text : form)
        .insert(features.Name(i));
  EXPECT_EQ(text, (std::set<std::string>{"free", "money", "free money", "subject:cheap",
                                         "url:shop.example"}));
  EXPECT_EQ(form, (std::set<std::string>{"from:joe", "field:x-mailer", "mime:text/html",
                                         "rule:HTML_ONLY"}));
}

TEST(Features, CountsEachTokenOnceAndPairsAcrossSkippedWords) {
  MessageText message;
  // "a" is too short to be a token and so does not keep "free" and "money" apart; the long
  // run is no token either.
  message.body =
      "spam spam spam a free x money " + std::string(engine::learning::kMaxWordBytes + 1, 'z');
  // The three spams give one "spam" and one "spam spam". "spam free" bridges the skipped "a", and
  // "free money" the skipped "x". The run of z is one byte over the word limit, so it yields
  // neither a word nor a pair with "money".
  const std::multiset<std::string> expected = {"spam", "spam spam",  "spam free",
                                               "free", "free money", "money"};
  EXPECT_EQ(Names(message), expected);
}

// Cutting labels off a numeric address would give "168.1.10", which names no wider domain.
TEST(Features, AnAddressHostHasNoParents) {
  MessageText message;
  message.url_hosts = {"192.168.1.10"};
  EXPECT_EQ(Names(message), std::multiset<std::string>{"url:192.168.1.10"});
}

TEST(Features, TheSameWordInAnotherFieldIsAnotherFeature) {
  MessageText body;
  body.body = "free";
  MessageText subject;
  subject.subject = "free";
  FeatureExtractor extractor;
  Features a, b, again;
  extractor.Extract(body, a);
  extractor.Extract(subject, b);
  FeatureExtractor(/*fresh*/).Extract(body, again);
  // Asserted before the first hash is read below, since indexing an empty list would be undefined.
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NE(a.hashes()[0], b.hashes()[0]);
  EXPECT_EQ(a.hashes(), again.hashes());  // stable across extractors: the model stores them
}

// The structure of a message: each entry whole, and each element of a part's shape once per
// message however many parts share it.
TEST(Features, NamesTheStructureAndItsElements) {
  struct Case {
    const char* what;
    std::vector<std::string> structure;
    std::multiset<std::string> expected;
  };
  // An entry of several elements gives itself and its elements, so the first case makes four
  // tokens. An entry of one element gives a single token, since the whole and the element are the
  // same. In the third case the shared charset appears once beside the two whole entries.
  const Case cases[] = {
      {"a part with charset and encoding",
       {"text/html charset:gb2312 base64"},
       {"mime:text/html charset:gb2312 base64", "mime:text/html", "mime:charset:gb2312",
        "mime:base64"}},
      {"a count and a bare container",
       {"html-images:2-3", "multipart/alternative"},
       {"mime:html-images:2-3", "mime:multipart/alternative"}},
      {"elements shared by two parts",
       {"text/plain charset:us-ascii", "text/html charset:us-ascii"},
       {"mime:text/plain charset:us-ascii", "mime:text/html charset:us-ascii", "mime:text/plain",
        "mime:text/html", "mime:charset:us-ascii"}},
      {"an attachment's extension",
       {"application/octet-stream base64 .exe"},
       {"mime:application/octet-stream base64 .exe", "mime:application/octet-stream", "mime:base64",
        "mime:.exe"}},
  };
  for (const Case& c : cases) {
    MessageText message;
    message.structure = c.structure;
    EXPECT_EQ(Names(message), c.expected) << c.what;
  }
}

// The body gives "base64" and the structure "mime:base64"; the hash must cover the prefix, or the
// two would share their counts in the model.
TEST(Features, AStructureTokenIsNotTheWordOfTheBody) {
  MessageText body;
  body.body = "base64";
  MessageText structure;
  structure.structure = {"base64"};
  FeatureExtractor extractor;
  Features a, b;
  extractor.Extract(body, a);
  extractor.Extract(structure, b);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NE(a.hashes()[0], b.hashes()[0]);
}

TEST(Features, ReadsAtMostTheBoundedNumberOfShapes) {
  MessageText message;
  // The inclusive bound adds one shape more than is read. The entries have no spaces, so each one
  // read gives a single token and the number of names equals the number of shapes.
  for (size_t i = 0; i <= engine::learning::kMaxShapes; ++i)
    message.structure.push_back("x/" + std::to_string(i));
  const auto names = Names(message);
  EXPECT_EQ(names.size(), engine::learning::kMaxShapes);
  EXPECT_FALSE(names.contains("mime:x/" + std::to_string(engine::learning::kMaxShapes)));
}

TEST(Features, ReadsAtMostTheBoundedNumberOfBodyWords) {
  MessageText message;
  // Fills the allowance exactly, which makes "tail" the first word beyond it.
  for (size_t i = 0; i < engine::learning::kMaxBodyWords; ++i) {
    message.body += "w" + std::to_string(i) + " ";
  }
  message.body += "tail";
  const auto names = Names(message);
  EXPECT_TRUE(names.contains("w0"));
  // The last word inside the limit must still be read, which catches a bound that is one too low.
  // The names aren't counted here because word pairs are among them.
  EXPECT_TRUE(names.contains("w" + std::to_string(engine::learning::kMaxBodyWords - 1)));
  EXPECT_FALSE(names.contains("tail"));
}

}  // namespace
