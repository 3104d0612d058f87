// The phishing judgement: which clue each kind of evidence gives, what each verdict level and
// mode lets count, and the caps on what a hostile message can make the judge look at.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sdk/yra/mail_session.h"
#include "services/anti_phishing/judgement.h"
#include "tests/anti_phishing/phishing_fixture.h"

namespace {

using anti_phishing::Clue;
using anti_phishing::FormEvidence;
using anti_phishing::Judgement;
using anti_phishing::LinkEvidence;
using anti_phishing::MessageEvidence;
using anti_phishing::Strength;

constexpr const char* kSender = "Newsletter <news@sender.example>";

// Filled by position in the tables, in the order urls, links, forms, text, origin, so moving a
// member changes what the rows mean. An empty pair of braces skips a member, and members left off
// the end keep their defaults.
struct Message {
  std::vector<std::string> urls = {};
  std::vector<LinkEvidence> links = {};
  std::vector<FormEvidence> forms = {};
  std::string text = {};
  std::string origin = kSender;
};

// The inherited fixture supplies base and brands, which Judge hands to JudgeMessage together with
// a case built from a Message. The tests then read the score, the findings and the URLs from the
// Judgement that comes back.
class JudgementTest : public PhishingFixture {
 protected:
  // The links and forms are copied into the evidence member because the case takes a pointer to
  // them, which has to stay valid throughout the judging. Each call replaces the copy, so one test
  // can judge many messages in turn.
  Judgement Judge(const Message& m, uint32_t level, bool heuristics) {
    evidence = MessageEvidence{m.links, m.forms};
    const anti_phishing::MessageCase message{m.urls, &evidence, m.text, {}, m.origin};
    return anti_phishing::JudgeMessage(message, *base, *brands, {level, heuristics});
  }
  // Goes through all findings, as one clue may turn up more than once with different strengths,
  // and keeps the greatest. The comparison needs the enumerators of Strength to rise from weak to
  // strong. A clue that was not found gives nullopt, which equals no strength and so fails the
  // check in the table test.
  static std::optional<Strength> StrongestOf(const Judgement& judgement, Clue clue) {
    std::optional<Strength> strongest;
    for (const auto& finding : judgement.findings)
      if (finding.clue == clue && (!strongest || finding.strength > *strongest))
        strongest = finding.strength;
    return strongest;
  }

  MessageEvidence evidence;
};

// A row without a clue claims that the message gives no findings at all, and its strength is not
// looked at. A row with a clue leaves room for other clues beside it.
struct ClueCase {
  const char* name;
  Message message;
  std::optional<Clue> clue = std::nullopt;  // the clue the evidence gives, with its strength
  Strength strength = Strength::kWeak;
  bool phishing_at[3] = {};  // with heuristics, at levels 1, 2, 3
};

TEST_F(JudgementTest, EachKindOfEvidenceGivesItsClue) {
  using S = Strength;
  // The three verdicts belong to the whole message, not to the clue named. In the mixed scripts
  // row the clue is medium, yet every level says phishing, because the same host is also a strong
  // lookalike of a brand's domain. The other medium rows stand alone and pass at level 1 only.
  const ClueCase cases[] = {
      {"a listed URL",
       {{"http://listed-phish.example/x"}},
       Clue::kListedPhishing,
       S::kStrong,
       {true, true, true}},
      {"a listed link target",
       {{}, {{"click", "http://cdn.example.org/kit/login.html"}}},
       Clue::kListedPhishing,
       S::kStrong,
       {true, true, true}},
      {"text shows a brand's domain, the link goes elsewhere",
       {{}, {{"https://www.paypal.com/signin", "http://evil.example/login"}}},
       Clue::kLinkTextMismatch,
       S::kStrong,
       {true, true, true}},
      {"text shows another domain",
       {{}, {{"Visit www.example.org.", "http://other.example.net/"}}},
       Clue::kLinkTextMismatch,
       S::kMedium,
       {true, false, false}},
      {"text and link on one registered domain",
       {{}, {{"www.other.example.net", "http://click.other.example.net/x"}}},
       std::nullopt,
       S::kWeak,
       {false, false, false}},
      {"the sender's own click tracker",
       {{}, {{"www.partner.example", "http://t.sender.example/r?u=partner"}}},
       std::nullopt,
       S::kWeak,
       {false, false, false}},
      {"the brand's domain behind a redirector",
       {{}, {{"www.paypal.com", "http://short.example/abc"}}},
       Clue::kHiddenTarget,
       S::kWeak,
       {false, false, false}},
      {"text that is no domain",
       {{}, {{"index.html or v2.0", "http://other.example.net/"}}},
       std::nullopt,
       S::kWeak,
       {false, false, false}},
      {"user information naming a domain",
       {{"http://www.paypal.com@evil.example/"}},
       Clue::kUserinfoHost,
       S::kStrong,
       {true, true, true}},
      {"plain user information",
       {{"http://account@evil.example/"}},
       Clue::kUserinfoHost,
       S::kWeak,
       {false, false, false}},
      {"an IP written as a number",
       {{"http://3232235777/login"}},
       Clue::kNumericHost,
       S::kStrong,
       {true, true, true}},
      {"an IP literal",
       {{"http://192.0.2.1/login"}},
       Clue::kNumericHost,
       S::kMedium,
       {true, false, false}},
      {"a homograph of a brand's domain",
       {{"http://xn--pypal-4ve.com/signin"}},
       Clue::kLookalikeDomain,
       S::kStrong,
       {true, true, true}},
      {"digits for letters",
       {{"https://www.paypa1.com/"}},
       Clue::kLookalikeDomain,
       S::kStrong,
       {true, true, true}},
      {"the brand's name under another suffix",
       {{"https://paypal.net/"}},
       Clue::kLookalikeDomain,
       S::kMedium,
       {true, false, false}},
      {"mixed scripts",
       {{"http://xn--pypal-4ve.com/"}},
       Clue::kMixedScripts,
       S::kMedium,
       {true, true, true}},
      {"a brand's domain among the labels",
       {{"http://paypal.com.account-check.example/"}},
       Clue::kBrandInHost,
       S::kStrong,
       {true, true, true}},
      {"a brand's name in a label",
       {{"http://paypal-help.example/"}},
       Clue::kBrandInHost,
       S::kMedium,
       {true, false, false}},
      {"a page in a data: URL",
       {{}, {{"Open", "data:text/html;base64,PGh0bWw+"}}},
       Clue::kDataUrl,
       S::kStrong,
       {true, true, true}},
      {"an image in a data: URL",
       {{}, {{"", "data:image/png;base64,AAAA"}}},
       std::nullopt,
       S::kWeak,
       {false, false, false}},
      {"a javascript: link",
       {{}, {{"Open", "javascript:go()"}}},
       Clue::kScriptUrl,
       S::kWeak,
       {false, false, false}},
      {"a password form",
       {{}, {}, {{"http://evil.example/post", true, {}}}},
       Clue::kCredentialForm,
       S::kStrong,
       {true, true, true}},
      {"login inputs posting elsewhere",
       {{}, {}, {{"http://collect.example/p", false, {"email", "pass"}}}},
       Clue::kCredentialForm,
       S::kMedium,
       {true, false, false}},
      {"login inputs posting to the sender",
       {{}, {}, {{"https://www.sender.example/p", false, {"email", "pass"}}}},
       std::nullopt,
       S::kWeak,
       {false, false, false}},
      {"a brand's name on another domain's sender",
       {{}, {}, {}, "", "PayPal Service <service@mailer.example>"},
       Clue::kSenderNotBrand,
       S::kMedium,
       {true, false, false}},
      {"a brand's name on its own sender",
       {{}, {}, {}, "", "PayPal <service@paypal.com>"},
       std::nullopt,
       S::kWeak,
       {false, false, false}},
      {"a brand, a lure and a link elsewhere",
       {{"http://account-update.example/"}, {}, {}, "Dear PayPal customer, verify your account"},
       Clue::kBrandLure,
       S::kMedium,
       {true, false, false}},
      {"a brand, a lure and a link to the brand",
       {{"https://www.paypal.com/"}, {}, {}, "Dear PayPal customer, verify your account"},
       Clue::kLure,
       S::kWeak,
       {false, false, false}},
      {"a lure alone",
       {{"http://account-update.example/"}, {}, {}, "Verify your account"},
       Clue::kLure,
       S::kWeak,
       {false, false, false}},
      {"an ordinary newsletter",
       {{"http://news.example/a"}, {{"Read more", "http://news.example/a"}}},
       std::nullopt,
       S::kWeak,
       {false, false, false}},
  };
  for (const ClueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Findings are compared once, at level 1; the loop below judges the message afresh for each
    // level.
    const Judgement judgement = Judge(c.message, 1, true);
    if (c.clue) {
      EXPECT_EQ(StrongestOf(judgement, *c.clue), c.strength);
    } else {
      // gtest evaluates what is streamed only when the check fails, so front() is not called on an
      // empty vector.
      EXPECT_TRUE(judgement.findings.empty()) << static_cast<int>(judgement.findings.front().clue);
    }
    for (uint32_t level = 1; level <= 3; ++level) {
      SCOPED_TRACE(level);
      // Levels count from 1 and the array from 0.
      EXPECT_EQ(Judge(c.message, level, true).phishing, c.phishing_at[level - 1]);
    }
    // Without heuristics only the lists count.
    const bool listed = c.clue == Clue::kListedPhishing;
    // Level 1 asks for the lowest score, so a heuristic clue that still counted with heuristics
    // off would show up here first.
    const Judgement lists_only = Judge(c.message, 1, false);
    EXPECT_EQ(lists_only.phishing, listed);
    if (listed) {
      EXPECT_EQ(lists_only.detect_type, yra::kMailDetectDeterministic);
    }
  }
}

// A medium clue is worth 2 points. Two different ones give 4, which meets the 2 and 4 asked for at
// levels 1 and 2 but not the 6 of level 3; a third brings the score to 6 and passes everywhere.
TEST_F(JudgementTest, CluesAddUpToWhatEachLevelAsksFor) {
  Message two_medium;
  // The brand's name on a sender at another domain is the first medium clue; the IP literal below
  // is the second.
  two_medium.origin = "PayPal <service@mailer.example>";
  two_medium.urls = {"http://192.0.2.1/"};
  Message three_medium = two_medium;
  // Text naming one domain over a link to another adds the third medium clue. Neither is a brand's
  // domain, or the clue would be strong and spoil the sum.
  three_medium.links = {{"www.example.org", "http://other.example.net/"}};
  // The same clue twice counts once.
  Message one_medium_twice;
  one_medium_twice.urls = {"http://192.0.2.1/", "http://192.0.2.2/"};

  struct Case {
    const char* name;
    // Refers to the locals above, which outlive the table.
    const Message& message;
    int score;
    bool phishing_at[3];
  };
  const Case cases[] = {
      {"two medium clues", two_medium, 4, {true, true, false}},
      {"three medium clues", three_medium, 6, {true, true, true}},
      {"one medium clue twice", one_medium_twice, 2, {true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t level = 1; level <= 3; ++level) {
      SCOPED_TRACE(level);
      const Judgement judgement = Judge(c.message, level, true);
      // The score is the same at every level; only the threshold it is held against moves.
      EXPECT_EQ(judgement.score, c.score);
      EXPECT_EQ(judgement.phishing, c.phishing_at[level - 1]);
      if (judgement.phishing) {
        EXPECT_EQ(judgement.detect_type, yra::kMailDetectHeuristic);
      }
    }
  }
  // The named levels tie the thresholds to the columns above: a score of 2 passes one column, 4
  // passes two and 6 all three.
  EXPECT_EQ(anti_phishing::ScoreNeeded(yra::kMailVerdictLevelSensitive), 2);
  EXPECT_EQ(anti_phishing::ScoreNeeded(yra::kMailVerdictLevelBalanced), 4);
  EXPECT_EQ(anti_phishing::ScoreNeeded(yra::kMailVerdictLevelCautious), 6);
}

// The message's own URLs come first and the link targets after them. Six go in here and four come
// out: the last URL differs from the first only in letter case, and the second link repeats the
// listed URL.
TEST_F(JudgementTest, MarksTheUrlsJudgedPhishingInTheOrderTheyCame) {
  Message message;
  message.urls = {"http://news.example/", "http://listed-phish.example/a",
                  "http://xn--pypal-4ve.com/", "HTTP://News.Example/"};
  message.links = {{"www.paypal.com", "http://evil.example/"},
                   {"more", "http://listed-phish.example/a"}};
  const Judgement judgement = Judge(message, 3, true);
  EXPECT_TRUE(judgement.phishing);
  EXPECT_EQ(judgement.detect_type, yra::kMailDetectDeterministic);  // the list outweighs
  // An ASSERT, since the lines below index into the list.
  ASSERT_EQ(judgement.urls.size(), 4u);                             // one entry per distinct URL
  EXPECT_EQ(judgement.urls[0].text, "http://news.example/");
  // A phishing verdict on the message does not spread to a URL that gave no clue itself.
  EXPECT_FALSE(judgement.urls[0].listed_phishing || judgement.urls[0].heuristic);
  EXPECT_TRUE(judgement.urls[1].listed_phishing);
  EXPECT_TRUE(judgement.urls[2].heuristic);
  EXPECT_EQ(judgement.urls[3].text, "http://evil.example/");
  // The mismatch between a link's text and its target is charged to the target.
  EXPECT_TRUE(judgement.urls[3].heuristic);

  // Clues below what the level asks for mark no URL as phishing.
  Message weak;
  // An IP literal alone scores 2, short of the 6 that level 3 asks for.
  weak.urls = {"http://192.0.2.1/"};
  const Judgement cautious = Judge(weak, 3, true);
  EXPECT_FALSE(cautious.phishing);
  EXPECT_FALSE(cautious.urls[0].heuristic);
}

TEST_F(JudgementTest, LooksAtNoMoreLinksAndFormsThanTheCaps) {
  // Harmless links, numbered so that every target is distinct and the count holds whether or not
  // repeats are merged.
  auto filler = [](size_t count) {
    std::vector<LinkEvidence> links;
    for (size_t i = 0; i < count; ++i)
      links.push_back({"Read more", "http://news.example/" + std::to_string(i)});
    return links;
  };
  // One strong clue, enough by itself for a phishing verdict at level 3, so the verdict tells
  // whether this link was looked at.
  const LinkEvidence mismatch{"www.paypal.com", "http://evil.example/"};
  for (bool within : {true, false}) {
    SCOPED_TRACE(within ? "last link within the cap" : "first link beyond the cap");
    Message message;
    // With one filler fewer than the cap the telling link lands exactly on the last place looked
    // at; with a full cap of fillers it is the first one left out.
    message.links = filler(anti_phishing::kMaxLinks - (within ? 1 : 0));
    message.links.push_back(mismatch);
    EXPECT_EQ(Judge(message, 3, true).phishing, within);

    Message forms;
    // A lone "name" input does not make a login form, so the fillers add nothing to the score and
    // the password form below decides the verdict.
    forms.forms.assign(anti_phishing::kMaxForms - (within ? 1 : 0),
                       FormEvidence{"http://news.example/subscribe", false, {"name"}});
    forms.forms.push_back({"http://evil.example/post", true, {}});
    EXPECT_EQ(Judge(forms, 3, true).phishing, within);
  }
}

TEST_F(JudgementTest, JudgesAHugeAttributeOnItsFirstBytes) {
  // A target of a megabyte is kept and judged on the first kMaxUrlBytes, where its host is.
  const std::string head = "http://listed-phish.example/";
  // The first length sits exactly on the cap and must be kept whole; the second, 1048576 bytes,
  // must be cut.
  for (size_t length : {url_reputation::kMaxUrlBytes, size_t{1} << 20}) {
    SCOPED_TRACE(length);
    Message message;
    // The head's length is taken off the filler so that the target is exactly length bytes long.
    // This needs a cap no shorter than the head, or the unsigned subtraction would wrap.
    message.links = {{"open", head + std::string(length - head.size(), 'a')}};
    // Heuristics are off, so the verdict can come only from finding the host in the list.
    const Judgement judgement = Judge(message, 3, false);
    EXPECT_TRUE(judgement.phishing);
    ASSERT_EQ(judgement.urls.size(), 1u);
    EXPECT_EQ(judgement.urls[0].text.size(), url_reputation::kMaxUrlBytes);
  }
}

TEST_F(JudgementTest, ReadsTheTextOfALinkOnlyWithinItsCaps) {
  const std::string domain = "www.paypal.com";
  // Judges a link with the given text over a fixed foreign target. The verdict is phishing just
  // when the brand's domain is read out of the text.
  auto judged = [&](std::string text) {
    Message message;
    message.links = {{std::move(text), "http://evil.example/"}};
    return Judge(message, 3, true).phishing;
  };
  const size_t bytes = anti_phishing::kMaxLinkTextBytes;
  // The domain's 14 bytes end exactly at the cap.
  EXPECT_TRUE(judged(std::string(bytes - domain.size(), ' ') + domain));
  // Here the spaces use up the whole cap and the domain starts right behind it.
  EXPECT_FALSE(judged(std::string(bytes, ' ') + domain));
  std::string words;
  // Starts at 1 to make one word fewer than the cap, which leaves the last place for the domain;
  // the extra word further down pushes it out.
  for (size_t i = 1; i < anti_phishing::kMaxLinkTextWords; ++i) words += "word ";
  EXPECT_TRUE(judged(words + domain));
  EXPECT_FALSE(judged(words + "word " + domain));
}

// Without angle brackets the address is taken from the plain text and what follows it becomes the
// name, parentheses included. Quotes around a name are dropped. Text with no address gives neither
// part, so "Support Team" alone is not taken as a name.
TEST(ParseOrigin, FindsTheDisplayNameAndTheDomain) {
  struct Case {
    const char* origin;
    const char* name;
    const char* domain;
  };
  const Case cases[] = {
      {"PayPal <service@paypal.com>", "PayPal", "paypal.com"},
      {"\"Bank of America\" <alerts@mailer.example>", "Bank of America", "mailer.example"},
      {"<only@address.example>", "", "address.example"},
      {"plain@address.example", "", "address.example"},
      {"plain@address.example (Support Team)", "(Support Team)", "address.example"},
      {"Support Team", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const anti_phishing::Origin origin = anti_phishing::ParseOrigin(c.origin);
    EXPECT_EQ(origin.display_name, c.name);
    EXPECT_EQ(origin.domain, c.domain);
  }
}

}  // namespace
