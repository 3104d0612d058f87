// CheckBody step by step through the host, with the scripted engine service answering.
#include <functional>

#include "plugin/frame/host_string_functions.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/records/bw_list_rule.h"
#include "plugin/records/task_settings_per_user.h"
#include "tests/verdict/verdict_fixture.h"

namespace verdict_test {
namespace {

using test_support::EngineAnswer;

using Pipeline = VerdictTest;

// An answer with a harmless text part and no URLs, so that the status alone decides what the
// engine contributes. In these tests 1 gives rate 0.9, 2 gives 0.6 and 0 adds nothing.
EngineAnswer Status(int32_t status) {
  EngineAnswer a;
  a.status = status;
  a.parts = {{0, "Shall we meet at noon?"}};
  return a;
}

// Adds a pattern to one of a user's lists. A failed ASSERT leaves only this helper, not the
// calling test, which goes on with the rule missing.
void AddRule(cAsBwList::Rules& rules, const char16_t* pattern, tDWORD weight = 100) {
  cAsBwListRule rule(pattern);
  rule.Weight = weight;
  ASSERT_EQ(rules.Append(rule), 0);
}

// The body is plain Latin text. What the non-Latin check finds has to come from the part in the
// engine's answer, which the tests fill with kCyrillicText.
constexpr char kCyrillic[] =
    "From: Ivan <ivan@example.ru>\r\n"
    "To: Bob <bob@example.org>\r\n"
    "Subject: Privet\r\n"
    "\r\n"
    "text\r\n";
constexpr char kCyrillicText[] =
    "\xD0\x94\xD0\xBE\xD0\xB1\xD1\x80\xD1\x8B\xD0\xB9 \xD0\xB4\xD0\xB5\xD0\xBD\xD1\x8C, "
    "\xD0\xBA\xD0\xB0\xD0\xBA \xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0?";

// The reference run: no check settles the verdict, so the whole pipeline is passed. The exact list
// fixes both which entries are written and their order, so a reordered or added check shows up
// here.
TEST_F(Pipeline, CleanMessageRunsEveryCheckAndWritesTheirEntriesInOrder) {
  service->SetDefaultAnswer(Status(0));
  const Outcome run = CheckBody(NewMessage());

  const std::vector<Entry> expected = {{3, 0, u""},  {2, 0, u""},  {5, 0, u""},  {4, 0, u""},
                                       {21, 0, u""}, {38, 0, u""}, {39, 0, u""}, {13, 0, u""}};
  EXPECT_EQ(run.entries, expected);
  EXPECT_EQ(run.rate, 0.0);
  EXPECT_EQ(run.level, 0);
  // The reason is not simply the kind of the last entry. That one is 13 with rate 0, yet 39 from
  // the entry before it remains.
  EXPECT_EQ(run.reason, 39);
  EXPECT_EQ(run.status_texts, std::vector<std::u16string>{});
  // The URL reputation and phishing checks ran and failed without their services; the
  // phishing failure is the pipeline's last code.
  EXPECT_TRUE(Traced("CheckBody: Check urls in TBUL failed", 500));
  EXPECT_TRUE(Traced("CheckMessageForPhishing: CreateYraProxy failed", 300));
  EXPECT_EQ(run.code, ts::errUnspecified);
  EXPECT_TRUE(Traced("CZTAntispamFilter.CheckBody => end", 500));

  // Process answers what the training after the check answered; the check's own failure only
  // keeps the message out of the engine's totals.
  EXPECT_EQ(Check(NewMessage()).code, ts::kOk);
  EXPECT_TRUE(Traced("Spam level: low = 60, high = 90 percent", 500));
}

// Every check that settles the verdict ends the run: what comes after it does not run.
TEST_F(Pipeline, EachDecidingCheckEndsTheRun) {
  // setup receives the default user's lists and changes what the case needs. engine_used tells
  // whether the run got as far as opening an engine session.
  struct Case {
    const char* name;
    std::function<void(cAsBwList&)> setup;
    std::string subject;
    Entry last;
    double rate;
    int32_t level;
    bool engine_used;
  };
  // The recipient case ends before the engine is asked, so it has no entry of kind 13. The engine
  // cases still pass the test-message check: it writes {13, 0} when it finds nothing and {13, 100}
  // when it does.
  const Case cases[] = {
      {"recipient not found",
       [](cAsBwList& user) {
         // The message is addressed to example.org, while the only own address listed is in
         // example.com. No recipient matches, and the check gives 100 percent.
         user.CheckRecipients = 1;
         AddRule(user.MyAddresses, u"*@example.com");
       },
       "Lunch",
       {24, 100, u""},
       1.0,
       2,
       false},
      {"engine spam",
       [this](cAsBwList&) { service->SetDefaultAnswer(Status(1)); },
       "Lunch",
       {13, 0, u""},
       0.9,
       2,
       true},
      {"engine black address",
       [this](cAsBwList&) {
         EngineAnswer a = Status(4);
         a.black_addresses = {u"alice@example.com"};
         service->SetDefaultAnswer(a);
       },
       "Lunch",
       {13, 0, u""},
       1.0,
       2,
       true},
      {"EICAR spam",
       [this](cAsBwList&) {
         EngineAnswer a = Status(0);
         a.parts = {{0, "_EICAR_ test"}};
         service->SetDefaultAnswer(a);
       },
       "_EICAR_SPAM_",
       {13, 100, u""},
       1.0,
       2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings = std::make_shared<cAntispamSettings>();
    // Destroys the old service before the new one is constructed. Assignment alone would build the
    // new object first, and two services would exist on the same host for a moment.
    service.reset();
    service = std::make_unique<test_support::ScriptedEngineService>(host);
    service->SetDefaultAnswer(Status(0));
    // Runs after the plain status 0 answer has been set, so a case can replace it, and before the
    // engine is made from the changed settings.
    c.setup(User());
    MakeEngine();
    host.ClearTraces();
    std::string message = kMessage;
    // Swaps the 15 characters of the original subject for the case's own, leaving the rest of the
    // message as it is.
    message.replace(message.find("Lunch on Friday"), 15, c.subject);
    const Outcome run = Check(NewMessage(message));
    ASSERT_FALSE(run.entries.empty());
    EXPECT_EQ(run.entries.back(), c.last);
    EXPECT_EQ(run.rate, c.rate);
    EXPECT_EQ(run.level, c.level);
    EXPECT_EQ(run.code, ts::kOk);
    EXPECT_EQ(service->Count("OpenSession") == 1, c.engine_used);
    // Both checks leave a trace when they run, even without their services, so missing lines mean
    // that the pipeline stopped before them.
    EXPECT_FALSE(Traced("CheckBody: Check urls in TBUL"));
    EXPECT_FALSE(Traced("CheckBody: Check message on phishing"));
  }
}

// Same message and same text for both statuses; only the engine's answer differs. With 0 the
// non-Latin check finds the text at 90 percent, with 5 the check does not even start.
TEST_F(Pipeline, TrustedAnswerSkipsTheTextChecks) {
  User().CheckNonLatin = 1;
  for (int32_t status : {0, 5}) {
    SCOPED_TRACE(status);
    EngineAnswer a = Status(status);
    a.parts = {{0, kCyrillicText}};
    service->SetDefaultAnswer(a);
    host.ClearTraces();
    const Outcome run = Check(NewMessage(kCyrillic));
    EXPECT_EQ(run.Has(26, 90), status == 0);
    // Needed next to the line above: it also rules out an entry of this kind with another rate
    // when the message is trusted.
    EXPECT_EQ(run.HasKind(26), status == 0);
    EXPECT_EQ(Traced("CheckBody: Check for non-latin symbols"), status == 0);
    EXPECT_EQ(run.HasKind(39), status == 0);
  }
}

// The answer says spam, but processing it returns an error. The status must then be ignored and
// the pipeline go on as if the engine had found nothing.
TEST_F(Pipeline, FailedEngineCheckLeavesTheLaterChecksRunning) {
  User().CheckNonLatin = 1;
  EngineAnswer a = Status(1);
  a.process_code = ts::errUnexpected;
  a.parts = {{0, kCyrillicText}};
  service->SetDefaultAnswer(a);
  const Outcome run = Check(NewMessage(kCyrillic));

  EXPECT_TRUE(Traced("CQivFltWrapper: Process error, err = (", 300));
  EXPECT_TRUE(Traced("CheckBody: Engine message processing failed", 500));
  EXPECT_FALSE(run.HasKind(39));
  EXPECT_TRUE(run.Has(13, 0));
  EXPECT_TRUE(Traced("CheckBody: Check urls in TBUL"));
  EXPECT_TRUE(Traced("CheckBody: Check message on phishing"));
  EXPECT_TRUE(run.Has(26, 90));
  // This is the non-Latin check's 90 percent. Status 1 would give the same number, so the rate
  // alone proves little; the missing entry 39 and the traces of the later checks show that the
  // engine's status was not used.
  EXPECT_EQ(run.rate, 0.9);
  EXPECT_EQ(run.code, ts::kOk);  // the non-Latin check's code is the last one
}

// Thresholds are percent and are compared inclusively with the rate: 0.6 against 60 is reached,
// giving level 1. The high threshold wins when both are met, so 60/60 gives level 2. Level 2 is
// also what makes a decision final here.
TEST_F(Pipeline, ThresholdsDecideLevelAndFinality) {
  struct Case {
    tDWORD low, high;
    int32_t status;
    double rate;
    int32_t level;
    bool final;
  };
  const Case cases[] = {
      {0, 0, 0, 0.0, 2, true},     // a threshold of 0 is reached by every message
      {60, 90, 2, 0.6, 1, false},  // exactly the probable-spam level
      {60, 90, 1, 0.9, 2, true},   // exactly the spam level
      {60, 60, 2, 0.6, 2, true},   // both levels equal
      {61, 90, 0, 0.0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << "/" << c.high << " status " << c.status);
    // Starts each case from default settings, so that only the two thresholds differ between them.
    settings = std::make_shared<cAntispamSettings>();
    settings->SpamLevelLow = c.low;
    settings->SpamLevelHigh = c.high;
    service->SetDefaultAnswer(Status(c.status));
    MakeEngine();
    host.ClearTraces();
    const Outcome run = Check(NewMessage());
    EXPECT_EQ(run.rate, c.rate);
    EXPECT_EQ(run.level, c.level);
    // A final decision ends the run right after the test-message check.
    EXPECT_EQ(!Traced("CheckBody: Check urls in TBUL"), c.final);
    EXPECT_EQ(Traced("CheckBody: Engine has sure decision"), c.final);
  }
}

// Training happens only when list finding and verdict agree: a white sender of a message that is
// not spam is added, a black sender of spam is taken off. Where they disagree the lists stay as
// they are.
TEST_F(Pipeline, WhiteOrBlackSenderTrainsTheListsAfterTheCheck) {
  struct Case {
    int32_t status;
    std::vector<std::u16string> white, black;
    const char* trained;  // trace of the training, or null
    int alice;            // Enabled of the sender's white rule afterwards, -1 for none
  };
  // The order of the cases matters, because the loop keeps one engine and its lists. The second
  // adds the rule, the third finds it unchanged, and the fourth switches it off but leaves it in
  // the list, so Enabled is 0 and not -1.
  const Case cases[] = {
      {0, {}, {u"alice@example.com"}, nullptr, -1},  // black sender, but not spam: no training
      {0,
       {u"alice@example.com"},
       {},
       "Add to white adresses from incomming [Alice <alice@example.com>]",
       1},
      {1, {u"alice@example.com"}, {}, nullptr, 1},  // white sender, but spam
      {4,
       {},
       {u"alice@example.com"},
       "Remove from white adresses from incomming [Alice <alice@example.com>]",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EngineAnswer a = Status(c.status);
    a.white_addresses = c.white;
    a.black_addresses = c.black;
    service->SetDefaultAnswer(a);
    host.ClearTraces();
    hOBJECT message = NewMessage();
    // Marks the message as incoming before the check; the training lines expected below are those
    // for incoming mail.
    sys->SetBool(message, *host.CustomPropertyId("MESSAGE_IS_INCOMING"), 1);
    const Outcome run = Check(message);
    EXPECT_EQ(Traced("TrainOnBody: Train AS with action"), c.trained != nullptr);
    if (c.trained) {
      EXPECT_TRUE(Traced(c.trained, 500));
    }
    // The reason names the list finding, not the training.
    EXPECT_EQ(run.reason, c.black.empty() ? 2 : 3);
    int alice = -1;
    for (const cAsBwListRule& rule : UserOf(*engine->Settings()).WhiteAddresses)
      if (rule.Pattern.view() == u"ALICE@EXAMPLE.COM") alice = static_cast<int>(rule.Enabled);
    EXPECT_EQ(alice, c.alice);
  }
  // Reads 1 although two cases changed the white list, so it tells that something changed and not
  // how often. It stays set until it is reset.
  EXPECT_EQ(engine->AddressListsChanged(), 1u);
  engine->ResetAddressListsChanged();
  EXPECT_EQ(engine->AddressListsChanged(), 0u);
}

// The two users get opposite lists, so the result tells whose was used. The recipient in
// example.org matches the default user's pattern and gives 0; it does not match Eve's and gives
// 100.
TEST_F(Pipeline, EmptyUserNameChecksWithTheDefaultUser) {
  User().CheckRecipients = 1;
  AddRule(User().MyAddresses, u"*@example.org");
  AddRule(User(u"Eve").MyAddresses, u"*@elsewhere.example");
  User(u"Eve").CheckRecipients = 1;
  service->SetDefaultAnswer(Status(0));
  EXPECT_TRUE(Check(NewMessage()).Has(24, 0));
  EXPECT_TRUE(Check(NewMessage(), u"Eve").Has(24, 100));
  EXPECT_EQ(service->Calls()[2].user, u"Default");  // Clear, Open, IsUserParameters
}

// Both checks are switched on for the user and both would find something: the recipient is not in
// the list and the text is Cyrillic. Their missing entries are therefore due to UseListChecks
// alone, while kind 13 is still written.
TEST_F(Pipeline, ListChecksOffSkipsRecipientAndTextChecks) {
  settings->UseListChecks = 0;
  User().CheckRecipients = 1;
  User().CheckNonLatin = 1;
  AddRule(User().MyAddresses, u"*@example.com");
  EngineAnswer a = Status(0);
  a.parts = {{0, kCyrillicText}};
  service->SetDefaultAnswer(a);
  const Outcome run = Check(NewMessage(kCyrillic));
  EXPECT_FALSE(run.HasKind(24));
  EXPECT_FALSE(run.HasKind(26));
  EXPECT_TRUE(run.HasKind(13));
}

// Without the engine the check stops at once, unlike an engine that fails while processing. A
// missing service becomes errUnspecified, also when the broker reports success but gives none; a
// refused session passes its own code on.
TEST_F(Pipeline, EngineThatCannotBeHadEndsTheCheck) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* line;
    tERROR code;
  };
  const Case cases[] = {
      {"missing", [this] { host.Broker().Hide("QIVFltService"); },
       "CQivFltWrapper: Can't get QivFlt service, err = ", ts::errUnspecified},
      {"refused", [this] { host.Broker().Refuse("QIVFltService", ts::errAccessDenied); },
       "CQivFltWrapper: Can't get QivFlt service, err = ", ts::errUnspecified},
      {"success without a service", [this] { host.Broker().Refuse("QIVFltService", ts::kOk); },
       "CQivFltWrapper: Can't get QivFlt service, err = ", ts::errUnspecified},
      {"session refused", [this] { service->Fail("OpenSession", ts::errNotReady); },
       "CheckBody: Engine initialization failed", ts::errNotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lifts the faults of the previous case. Without this, a hidden service would hide the refused
    // session as well, and the last case would never reach OpenSession.
    host.Broker().Restore("QIVFltService");
    service->Fail("OpenSession", ts::kOk);
    c.fault();
    host.ClearTraces();
    const Outcome run = CheckBody(NewMessage());
    EXPECT_EQ(run.code, c.code);
    EXPECT_TRUE(Traced(c.line, 300));
    EXPECT_TRUE(Traced("CheckBody: Engine initialization failed", 300));
    // The clean run ends with an entry of kind 13, so its absence shows that the pipeline was left
    // before the test-message check.
    EXPECT_FALSE(run.HasKind(13));
    // Nothing taken from the broker may stay held on these exits. The session case is the telling
    // one, since there the service had been obtained before the failure.
    EXPECT_EQ(host.Broker().Outstanding("QIVFltService"), 0u);
  }
}

// The MIME information normally comes from the engine's last processing. When the engine is off or
// cannot supply it, the message itself is asked, once. Only if that gives nothing either does the
// check end.
TEST_F(Pipeline, MimeInformationFallsBackToTheMessageItself) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    // Where the run goes on, errUnspecified is not from the MIME step: it is the phishing check
    // failing for want of its services, as in the clean run. Where it ends, the code is the one
    // the second request returned.
    tERROR code;
    bool went_on;
  };
  const Case cases[] = {
      {"engine off", [this] { settings->UseEngine = 0; }, ts::errUnspecified, true},
      {"last check unavailable",
       [this] { service->Fail("GetMimeInfoLastProcess", ts::errNotFound); }, ts::errUnspecified,
       true},
      {"neither",
       [this] {
         service->Fail("GetMimeInfoLastProcess", ts::errNotFound);
         service->Fail("GetMimeInfoForObject", ts::errObjectBadType);
       },
       ts::errObjectBadType, false},
      {"success without an object",
       [this] {
         service->Fail("GetMimeInfoLastProcess", ts::errNotFound);
         service->DeliverNoMimeForObject(true);
       },
       ts::kOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings = std::make_shared<cAntispamSettings>();
    service.reset();
    service = std::make_unique<test_support::ScriptedEngineService>(host);
    service->SetDefaultAnswer(Status(0));
    c.setup();
    MakeEngine();
    host.ClearTraces();
    const Outcome run = CheckBody(NewMessage());
    EXPECT_EQ(run.code, c.code);
    EXPECT_TRUE(Traced("CheckBody: Try get info from full message", 500));
    EXPECT_EQ(service->Count("GetMimeInfoForObject"), 1u);
    EXPECT_EQ(run.HasKind(13), c.went_on);
    // The line is written only for a failing code. A success that delivers no object ends the run
    // too, but returns kOk and leaves no line at this level.
    EXPECT_EQ(Traced("CheckBody: Can't get MimeInfo from message", 300),
              ts::Failed(c.code) && !c.went_on);
  }
}

TEST_F(Pipeline, OnlySuccessfulChecksAddToTheTotals) {
  // Both URL checks are off because this fixture has no services for them. The phishing check
  // would fail and make the whole check unsuccessful, and then no message would be counted.
  settings->CheckPhishing = 0;
  settings->UseTbulCheck = 0;
  service->SetDefaultAnswer(Status(0));
  const auto counted = [](cAntispamStatisticsEx& s) {
    s.MessagesProcessed = 1;
    s.SpamDetected = 1;
    s.TbulUrlStats.UrlsLookedUp = 3;
    s.PhishingUrlStats.UrlsFound = 2;
    s.TimeStart = 100;
    s.TimeFinish = 200;
  };
  ASSERT_EQ(Check(NewMessage(), {}, counted).code, ts::kOk);
  ASSERT_EQ(Check(NewMessage(), {}, counted).code, ts::kOk);
  // Makes the third check fail with the same counters filled in. Were it counted, the totals below
  // would be 3, 3, 9 and 6 instead of 2, 2, 6 and 4.
  host.Broker().Hide("QIVFltService");
  Check(NewMessage(), {}, counted);
  ASSERT_TRUE(Traced("CheckBody: Engine initialization failed", 300));

  cAntispamStatistics totals;
  totals.PhishingUrlStats.UrlsLookedUp = 77;  // copied too: the engine counted none
  ASSERT_EQ(engine->GetStatistics(&totals), 0);
  EXPECT_EQ(totals.MessagesProcessed, 2u);
  EXPECT_EQ(totals.SpamDetected, 2u);
  EXPECT_EQ(totals.TbulUrlStats.UrlsLookedUp, 6u);
  EXPECT_EQ(totals.PhishingUrlStats.UrlsFound, 4u);
  EXPECT_EQ(totals.PhishingUrlStats.UrlsLookedUp, 0u);
  // The times are not added up like the counters: after two messages they are still 100 and 200.
  EXPECT_EQ(totals.TimeStart, 100u);
  EXPECT_EQ(totals.TimeFinish, 200u);
}

}  // namespace
}  // namespace verdict_test

namespace verdict_test {
namespace {

// Refusals come before any work: a missing result or statistics record, an object of the wrong
// kind, or a view with no message behind it. Only the last gives errNotFound, the others
// errParameterInvalid.
TEST_F(Pipeline, ProcessRefusesWhatItCannotCheck) {
  MakeEngine();
  hOBJECT message = NewMessage();
  CAntispamCaller::CObjectToCheck_hObject wrapped(message);
  CAntispamCaller::CObjectToCheck_hOS view(wrapped);
  auto* object = static_cast<CAntispamCaller::CObjectSystemToCheck*>(&view);
  antispam_impl::CheckResult result;
  cAntispamStatisticsEx statistics;
  // Cleared after the engine has been made, so that the empty trace at the end speaks of the
  // Process calls alone.
  host.ClearTraces();
  EXPECT_EQ(engine->Process(object, nullptr, 0, &statistics), ts::errParameterInvalid);
  EXPECT_EQ(engine->Process(object, &result, 0, nullptr), ts::errParameterInvalid);
  EXPECT_EQ(engine->Process(&wrapped, &result, 0, &statistics), ts::errParameterInvalid);
  CAntispamCaller::CObjectToCheck_hObject none(nullptr);
  CAntispamCaller::CObjectToCheck_hOS no_view(none);
  EXPECT_EQ(engine->Process(static_cast<CAntispamCaller::CObjectSystemToCheck*>(&no_view), &result,
                            0, &statistics),
            ts::errNotFound);
  EXPECT_EQ(service->Calls().size(), 0u);
  EXPECT_TRUE(Lines().empty());  // refused without a word
}

// Calls CheckBody on engines that lack one thing each. The trace line tells which was missing, as
// the code is errUnspecified in all three cases.
TEST_F(Pipeline, CheckBodyNeedsParentSettingsAndUser) {
  struct Case {
    const char* name;
    hOBJECT parent;
    bool settings;
    bool user_of_other_type;
    const char* line;
    // With no parent to trace through, the line must come from the root object; in the other cases
    // it must come from another one.
    bool through_root;
  };
  const Case cases[] = {
      {"no parent", nullptr, true, false, "CheckBody: Parent object is not found", true},
      {"no settings", task, false, false, "CheckBody: Task settings pointer is null", false},
      {"per-user settings of another type", task, true, true,
       "CheckBody: User settings pointer is null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<cAntispamSettings> used;
    if (c.settings) used = std::make_shared<cAntispamSettings>();
    // Builds an entry for the user Default whose settings record has a different type. The entry
    // exists under the right name, but its content cannot serve as the user's settings. Only the
    // case that also has settings uses this branch, so used is not null here.
    if (c.user_of_other_type) {
      as::records::OwnedRecordVector& entries = used->UserSettings;
      ASSERT_EQ(entries.Resize(1), 0);
      ASSERT_EQ(entries.Create(0, cTaskSettingsPerUserItem::kTypeId), 0);
      auto* entry = entries.ItemAs<cTaskSettingsPerUserItem>(0);
      as::StrAssign(entry->UserName, u"Default");
      ASSERT_EQ(entry->Settings.Create(cTaskSettingsPerUserItem::kTypeId), 0);
    }
    // Made by hand and not through MakeEngine, because the cases need a null parent or null
    // settings in the init data.
    engine = std::make_unique<antispam_impl::CZTAntispamFilter>();
    antispam_impl::EngineInitData data{used, c.parent};
    // The report provider cannot be made without a parent, so neither can the engine; the
    // filter object would drop it, but its CheckBody still refuses on its own.
    ASSERT_EQ(engine->Init(0, &data), c.parent ? ts::kOk : ts::errUnspecified);
    EXPECT_EQ(engine->ProductActionProvider() != nullptr, c.parent != nullptr);
    host.ClearTraces();
    EXPECT_EQ(CheckBody(NewMessage()).code, ts::errUnspecified);
    bool traced = false;
    // Text, level and tracing object must all fit the same line, which is why the lines are
    // searched here and not through Traced, which is given no object.
    for (const host::TraceLine& line : Traces())
      traced = traced || (line.text.find(c.line) != std::string::npos && line.level == 300 &&
                          (line.object == root) == c.through_root);
    EXPECT_TRUE(traced);
    EXPECT_EQ(service->Calls().size(), 0u);
  }
}

}  // namespace
}  // namespace verdict_test
