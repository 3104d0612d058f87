// The recipient check, the test messages, and the text snippet of the statistics.
#include "plugin/records/bw_list_rule.h"
#include "tests/verdict/verdict_fixture.h"

namespace verdict_test {
namespace {

using test_support::EngineAnswer;
using Checks = VerdictTest;

std::string Message(const std::string& headers, const std::string& body = "Hello\r\n") {
  return headers + "\r\n" + body;
}

TEST_F(Checks, RecipientCheckLooksForAnOwnAddress) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char16_t*, tDWORD>> own;  // pattern, Enabled
    std::string headers;
    bool found;
  };
  const Case cases[] = {
      {"domain pattern, display name and angle brackets",
       {{u"*@example.org", 1}},
       "From: a@example.com\r\nTo: \"Bob B\" <bob@example.org>\r\nSubject: x\r\n",
       true},
      {"own address only in CC, in upper case",
       {{u"carol@example.net", 1}},
       "From: a@example.com\r\nTo: dan@example.com\r\nCc: CAROL@EXAMPLE.NET\r\nSubject: x\r\n",
       true},
      {"empty To: the raw header block's To line",
       {{u"bob@example.org", 1}},
       // (the view reads the first To field; the raw block's first To line after a line end)
       "To:\r\nFrom: a@example.com\r\nTo: bob@example.org\r\nSubject: x\r\n",
       true},
      {"other recipients only",
       {{u"bob@example.org", 1}},
       "From: a@example.com\r\nTo: dan@example.com\r\nSubject: x\r\n",
       false},
      {"the only own address switched off",
       {{u"bob@example.org", 0}},
       "From: a@example.com\r\nTo: bob@example.org\r\nSubject: x\r\n",
       false},
      {"a To with addresses keeps the raw block out",
       {{u"bob@example.org", 1}},
       "From: a@example.com\r\nTo: dan@example.com\r\nX-Note: y\r\nTo: bob@example.org\r\n"
       "Subject: x\r\n",
       false},
  };
  test_support::EngineAnswer clean;
  clean.parts = {{0, "Hello"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings = std::make_shared<cAntispamSettings>();
    User().CheckRecipients = 1;
    for (const auto& [pattern, enabled] : c.own) {
      cAsBwListRule rule(pattern);
      rule.Enabled = enabled;
      ASSERT_EQ(User().MyAddresses.Append(rule), 0);
    }
    service.reset();
    service = std::make_unique<test_support::ScriptedEngineService>(host);
    service->SetDefaultAnswer(clean);
    MakeEngine();
    host.ClearTraces();
    const Outcome run = Check(NewMessage(Message(c.headers)));
    ASSERT_FALSE(run.entries.empty());
    EXPECT_EQ(run.entries.front(), (Entry{24, c.found ? 0 : 100, u""}));
    EXPECT_EQ(run.entries.size() == 1, !c.found);  // not found: nothing after it ran
    EXPECT_EQ(service->Count("OpenSession"), c.found ? 1u : 0u);
    EXPECT_EQ(run.rate, c.found ? 0.0 : 1.0);
    EXPECT_EQ(run.level, c.found ? 0 : 2);
    EXPECT_EQ(run.reason, c.found ? 39 : 24);
    EXPECT_EQ(Traced("CheckMessageIsForMe: user address is found", 500), c.found);
    EXPECT_EQ(Traced("CheckMessageIsForMe: user address is not found. Message is Spam.", 500),
              !c.found);
  }
  EXPECT_TRUE(Traced("CheckMessageIsForMe: Parsing fieldCC: "));
}

TEST_F(Checks, RecipientCheckNeedsItsSwitchesAndAList) {
  struct Case {
    tDWORD list_checks, check_recipients;
    bool with_list;
  };
  for (const Case& c : {Case{0, 1, true}, Case{1, 0, true}, Case{1, 1, false}}) {
    settings = std::make_shared<cAntispamSettings>();
    settings->UseListChecks = c.list_checks;
    User().CheckRecipients = c.check_recipients;
    if (c.with_list) User().MyAddresses.Append(cAsBwListRule(u"nobody@example.com"));
    service->SetDefaultAnswer({});
    MakeEngine();
    EXPECT_FALSE(Check(NewMessage()).HasKind(24));
  }
}

TEST_F(Checks, TestMessagesSettleTheVerdictTheirSubjectNames) {
  struct Case {
    const char* name;
    std::string subject;
    std::vector<test_support::MimePart> parts;
    int32_t engine_status;
    Entry entry;
    double rate;
    int32_t level;
    bool final;
  };
  const std::vector<test_support::MimePart> marked = {{3, "_EICAR_"}, {0, "a _EICAR_ test"}};
  const Case cases[] = {
      {"spam", "_EICAR_SPAM_", marked, 0, {13, 100, u""}, 1.0, 2, true},
      {"probable spam", "_EICAR_PROBABLE_SPAM_", marked, 0, {13, 60, u""}, 0.6, 1, true},
      {"ham overrides the engine", "_EICAR_HAM_", marked, 2, {13, 0, u""}, 0.0, 0, true},
      {"body part of 21 bytes",
       "_EICAR_SPAM_",
       {{0, "_EICAR_ is 21 bytes.."}},
       0,
       {13, 0, u""},
       0.0,
       0,
       false},
      {"marker only in an image", "_EICAR_SPAM_", {{3, "_EICAR_"}}, 0, {13, 0, u""}, 0.0, 0, false},
      {"marker inside a longer subject",
       "Re: _EICAR_SPAM_",
       marked,
       0,
       {13, 0, u""},
       0.0,
       0,
       false},
      {"no text part", "_EICAR_SPAM_", {}, 0, {13, 0, u""}, 0.0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineAnswer a;
    a.status = c.engine_status;
    a.parts = c.parts;
    service->SetDefaultAnswer(a);
    host.ClearTraces();
    const Outcome run =
        CheckBody(NewMessage(Message("From: a@example.com\r\nSubject: " + c.subject + "\r\n")));
    ASSERT_FALSE(run.entries.empty());
    EXPECT_EQ(run.entries.back(), c.entry);  // no later check of this set-up adds an entry
    EXPECT_DOUBLE_EQ(run.rate, c.rate);
    EXPECT_EQ(run.level, c.level);
    EXPECT_EQ(Traced("CheckBody: Engine has sure decision"), c.final);
    EXPECT_EQ(run.reason, c.final ? 13 : 39);
    if (c.final) {
      EXPECT_EQ(run.code, ts::kOk);
      const std::string kind = c.subject == "_EICAR_SPAM_"  ? "Spam"
                               : c.subject == "_EICAR_HAM_" ? "Ham"
                                                            : "Probable spam";
      EXPECT_TRUE(Traced("CheckMessageForEicarSpam: " + kind + " test message", 500));
    } else {
      EXPECT_TRUE(Traced("CheckBody: Engine has answered that message need additional check."));
    }
  }
}

// The snippet keeps to the bytes actually read, at most 1024, cut before the last blank.
TEST_F(Checks, StatisticsKeepTheBeginningOfTheText) {
  const std::string big = [] {
    std::string text;
    while (text.size() < 5000) text += "word" + std::to_string(text.size()) + " ";
    return text;
  }();
  struct Case {
    const char* name;
    std::vector<test_support::MimePart> parts;
    bool report_needed;
    std::string snippet;
  };
  const Case cases[] = {
      {"cut before the last blank", {{0, "abcdefghijklmno pqrs"}}, false, "abcdefghijklmno"},
      {"no blank after the first byte",
       {{0, " abcdefghijklmnopqrs"}},
       false,
       " abcdefghijklmnopqrs"},
      {"the first text part",
       {{3, "img data"}, {0, "first part"}, {0, "second part"}},
       false,
       "first"},
      {"a large text reporting its whole size",
       {{0, big}},
       true,
       big.substr(0, big.rfind(' ', 1023))},
      {"a large text", {{0, big}}, false, big.substr(0, big.rfind(' ', 1023))},
      {"no text part", {{3, "img"}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineAnswer a;
    a.parts = c.parts;
    a.report_needed_size = c.report_needed;
    service->SetDefaultAnswer(a);
    const Outcome run = CheckBody(NewMessage());
    EXPECT_EQ(run.snippet, c.snippet);
    EXPECT_LE(run.snippet.size(), 1024u);
  }
}

}  // namespace
}  // namespace verdict_test
