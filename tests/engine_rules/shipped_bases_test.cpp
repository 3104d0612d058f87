// The rule files the product ships: they compile, and each family fires on the kind of
// message it was written for and stays quiet on a personal one.
#include <gtest/gtest.h>

#include "services/engine/rules/rule_parser.h"
#include "tests/engine_rules/rules_support.h"

namespace as::engine::rules {
namespace {

using test::Fired;
using test::HitNames;

// The set is compiled on the first call and shared by the tests that run in the same process. If
// that fails, the failures are recorded only in the test that called first and the later ones just
// get null, which is why each caller asserts on the result.
std::shared_ptr<const RuleSet> Shipped() {
  static const std::shared_ptr<const RuleSet> set = [] {
    // Reads the rules from the source tree, so an edited rule file is tested without being
    // installed first.
    ParsedRules parsed = ParseRuleFolder(std::filesystem::path(AS_SOURCE_DIR) / "bases" / "rules");
    EXPECT_TRUE(parsed.errors.empty()) << FormatErrors(parsed.errors);
    std::vector<RuleError> errors;
    auto compiled = RuleSet::Compile(std::move(parsed.rules), errors);
    EXPECT_TRUE(compiled) << FormatErrors(errors);
    return compiled;
  }();
  return set;
}

// The baseline of the tests below, on which no shipped rule may fire. The details agree with each
// other: the Received time is five seconds after Date, both have a zone, and the part counts fit a
// single plain text. Changing one carelessly can set off a rule in every test that starts from
// here.
ScanInput Personal() {
  ScanInput in;
  in.headers = {{"Received",
                 "from mail.example.net by mx.example.org; Mon, 13 May 2002 "
                 "10:00:05 +0100"},
                {"From", "Ann Smith <ann@example.net>"},
                {"To", "Bob Jones <bob@example.org>"},
                {"Subject", "Re: lunch on Friday"},
                {"Date", "Mon, 13 May 2002 10:00:00 +0100"},
                {"Message-ID", "<20020513090000.A123@example.net>"},
                {"MIME-Version", "1.0"},
                {"Content-Type", "text/plain; charset=us-ascii"}};
  in.body_text =
      "Hi Bob,\n\nFriday suits me. Shall we try the new place near the station at noon?\n"
      "I will bring the notes from Tuesday's meeting.\n\nAnn\n";
  in.facts.part_count = 1;
  in.facts.text_parts = 1;
  return in;
}

TEST(ShippedBases, CompileWithAtLeastOneHundredFiftyScoredRules) {
  const auto set = Shipped();
  ASSERT_TRUE(set);
  std::size_t scored = 0;
  // The comparison adds 1 or 0, so rules with a score of 0 are left out of the count.
  for (const Rule& rule : set->rules()) scored += rule.score != 0;
  EXPECT_GE(scored, 150u);
}

TEST(ShippedBases, APersonalMessageScoresNothing) {
  const auto set = Shipped();
  ASSERT_TRUE(set);
  const ScanResult result = set->Scan(Personal());
  // Stricter than the score alone: a rule worth 0, or two whose scores cancel out, would still
  // fail here.
  EXPECT_TRUE(result.hits.empty()) << testing::PrintToString(HitNames(result));
  EXPECT_EQ(result.score, 0);
}

// A kind of message, made by letting build change a fresh Personal(), and the rules that must be
// among its hits. Other rules may fire as well without failing the test.
struct FamilyCase {
  const char* family;
  std::function<void(ScanInput&)> build;
  std::vector<const char*> fire;
};

// Replaces the value of the first field with this name, or adds the field if there is none, so a
// changed Subject does not end up beside the old one. The name is compared with its case, so
// "subject" would add a second field.
void Header(ScanInput& in, std::string_view name, std::string_view value) {
  for (HeaderField& f : in.headers) {
    if (f.name == name) {
      f.value = value;
      return;
    }
  }
  in.headers.push_back({name, value});
}

// Each entry changes only what its family looks at and keeps the rest of the personal message.
// Where META_ rules are listed, the text has to satisfy their combined conditions too.
const FamilyCase kFamilies[] = {
    {"header",
     [](ScanInput& in) {
       Header(in, "Date", "Mon, 28 Jul 1980 14:01:35");
       // The same address as in the From field of Personal(), which this entry leaves alone.
       Header(in, "To", "ann@example.net");
     },
     {"DATE_INVALID", "DATE_NO_ZONE", "TO_EQUALS_FROM"}},
    {"subject",
     [](ScanInput& in) { Header(in, "Subject", "Lowest rates on the market!!!          qxzt"); },
     {"SUBJECT_RANDOM_TAIL", "SUBJECT_LOW_PRICE", "SUBJECT_EXCLAIMS"}},
    {"sender",
     [](ScanInput& in) { Header(in, "From", "CASH NOW <sales48213@example.net>"); },
     {"FROM_LOCAL_DIGITS", "FROM_NAME_MONEY", "FROM_NAME_ALL_CAPS"}},
    {"html",
     [](ScanInput& in) {
       // The comment splits "free" into "fr" and "ee" in the source, while a reader of the
       // displayed page sees the whole word.
       in.html = "<html><body><p>Get it fr<!-- x7 -->ee today</p></body></html>";
       in.facts.html_parts = 1;
       // Personal() counts one text part, so this must be cleared for the message to count as HTML
       // alone; its body_text stays filled.
       in.facts.text_parts = 0;
     },
     {"HTML_COMMENT_IN_WORD", "HTML_ONLY"}},
    {"url",
     [](ScanInput& in) {
       // One address for each expected rule, in the same order: a numeric host, a shortener, and a
       // name before "@" in front of the real host.
       in.urls = {"http://192.168.10.20/offer", "http://bit.ly/3xYz",
                  "http://a.example@b.example/"};
     },
     {"URL_NUMERIC_HOST", "URL_SHORTENER", "URL_USERINFO"}},
    {"money",
     [](ScanInput& in) { in.body_text = "You can earn $5,000 per week working from home."; },
     {"MONEY_EARN_SUM", "MONEY_PER_PERIOD", "MONEY_WORK_HOME"}},
    {"urgency",
     [](ScanInput& in) { in.body_text = "Act now! This limited time offer will not last."; },
     {"URGENT_ACT_NOW", "URGENT_LIMITED_TIME"}},
    {"bulk",
     [](ScanInput& in) {
       in.body_text =
           "To be removed from our list, reply with REMOVE in the subject line. This is not "
           "spam.";
     },
     {"BULK_TO_BE_REMOVED", "BULK_REMOVE_IN_SUBJECT", "BULK_NOT_SPAM", "META_BULK_AND_NO_LIST"}},
    {"products",
     [](ScanInput& in) { in.body_text = "Order your medication online, no prescription needed!"; },
     {"PRODUCT_NO_PRESCRIPTION"}},
    {"scam",
     [](ScanInput& in) {
       in.body_text =
           "I seek your assistance as next of kin for the transfer of the sum of (US$25,000,000) "
           "into a foreign account. This business proposal is strictly confidential.";
     },
     {"SCAM_NEXT_OF_KIN", "SCAM_TRANSFER_FUNDS", "SCAM_CONFIDENTIAL", "META_SCAM_LETTER"}},
    {"phishing",
     [](ScanInput& in) {
       // The line break after the greeting is part of the sample, as in a real letter.
       in.body_text =
           "Dear customer,\nwe noticed unusual activity. Please verify your account at once, "
           "failure to comply will result in the suspension of your account.";
     },
     {"PHISH_VERIFY_ACCOUNT", "PHISH_UNUSUAL_ACTIVITY", "PHISH_FAILURE_CONSEQUENCE",
      "PHISH_DEAR_CUSTOMER", "META_PHISH"}},
    {"text",
     [](ScanInput& in) { in.body_text = "Get F R E E  M O N E Y now, it is fr33 for you"; },
     {"TEXT_SPACED_LETTERS", "TEXT_LOOKALIKE_DIGITS"}},
};

TEST(ShippedBases, EachFamilyFiresOnWhatItWasWrittenFor) {
  const auto set = Shipped();
  ASSERT_TRUE(set);
  for (const FamilyCase& c : kFamilies) {
    SCOPED_TRACE(c.family);
    // A new message for every family, so the changes of one cannot help the next to fire.
    ScanInput in = Personal();
    c.build(in);
    const ScanResult result = set->Scan(in);
    for (const char* rule : c.fire) {
      // Not fatal, so one run lists every rule of the family that stayed quiet, together with what
      // fired instead.
      EXPECT_TRUE(Fired(result, rule))
          << rule << " among " << testing::PrintToString(HitNames(result));
    }
    // Firing is not enough: the hits together must also weigh more than one point, so negative
    // scores may not cancel them out.
    EXPECT_GT(result.score, 1.0);
  }
}

TEST(ShippedBases, TheTestStringMarksAMessageAsSpam) {
  const auto set = Shipped();
  ASSERT_TRUE(set);
  ScanInput in = Personal();
  // The marker stands on a line of its own in an otherwise harmless message, so the high score has
  // to come from it.
  in.body_text = "This is a test.\nASFLT-SPAM-TEST*5E1C9A3B*THIS-MESSAGE-IS-SPAM\n";
  const ScanResult result = set->Scan(in);
  EXPECT_TRUE(Fired(result, "TEST_STRING_SPAM"));
  // The parser accepts scores up to 100, so a single rule can reach this total, provided no rule
  // with a negative score fires beside it.
  EXPECT_GE(result.score, 100);
}

}  // namespace
}  // namespace as::engine::rules
