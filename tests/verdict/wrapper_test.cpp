// The engine service wrapper: obtaining and giving back the service, sessions, user
// parameters, and the ban and unban frames of the filter.
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/legacy/Mail/Filters/Antispam/qivflt_wrapper.h"
#include "plugin/mailtext/content_dumper.h"
#include "plugin/records/bw_list_rule.h"
#include "tests/verdict/verdict_fixture.h"

namespace verdict_test {
namespace {

using Wrapper = VerdictTest;
using Ops = std::vector<std::string>;
using antispam_impl::CZTAntispamFilter;

// Only the parts are filled in; the rest stays at the defaults of EngineAnswer, so a test adds
// just the failure or setting it is about.
test_support::EngineAnswer Clean() {
  test_support::EngineAnswer a;
  a.parts = {{0, "hello"}};
  return a;
}

// Three checks on one engine, the third for another user. Clearing happens once per engine,
// opening and closing a session once per check, and InitUserParameters only after the service has
// answered that it lacks the user.
TEST_F(Wrapper, EachCheckHasItsOwnSessionAndParametersGoOncePerUser) {
  service->SetDefaultAnswer(Clean());
  service->HoldParametersFor(u"Known");
  Check(NewMessage());
  Check(NewMessage());
  Check(NewMessage(), u"Zed");
  EXPECT_EQ(
      service->Ops(),
      (Ops{// the first use of this engine clears what the service kept
           "ClearUserParameters", "OpenSession", "IsUserParameters", "InitUserParameters",
           "Process", "GetMimeInfoLastProcess", "CloseSession",
           // the default user's parameters are there now
           "OpenSession", "IsUserParameters", "Process", "GetMimeInfoLastProcess", "CloseSession",
           // a new user
           "OpenSession", "IsUserParameters", "InitUserParameters", "Process",
           "GetMimeInfoLastProcess", "CloseSession"}));
  // Indexes follow the list above: 4 is the first Process, 6 the CloseSession of the same check,
  // and 9 the Process of the second check. So 4 and 6 must share a session while 4 and 9 must not.
  const auto calls = service->Calls();
  EXPECT_EQ(calls[4].user, u"Default");
  EXPECT_EQ(calls[4].session, calls[6].session);
  EXPECT_NE(calls[4].session, calls[9].session);
  EXPECT_EQ(calls[4].message_iid, ts::IID_OS);  // the engine checks the parsed view
  EXPECT_EQ(host.Broker().LastRequester("QIVFltService"), task);
  // One obtain per check: the service is not kept between checks. TearDown verifies that each
  // reference went back.
  EXPECT_EQ(host.Broker().ObtainCalls("QIVFltService"), 3u);

  // A new engine (a new filter object) clears once more; a user the service holds is not sent.
  MakeEngine();
  // The log still holds the 18 earlier calls (7 + 5 + 6), so the new ones start at index 18. The
  // count is taken after MakeEngine, which shows that the clearing comes with the first check and
  // not with Init.
  const size_t before = service->Calls().size();
  // This user was marked as held at the start, yet InitUserParameters is expected below: the new
  // engine clears before it asks, so what was held earlier no longer counts.
  Check(NewMessage(), u"Known");
  const Ops all = service->Ops();
  const Ops after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(after,
            (Ops{"ClearUserParameters", "OpenSession", "IsUserParameters", "InitUserParameters",
                 "Process", "GetMimeInfoLastProcess", "CloseSession"}));
}

// The two failures weigh differently. A failed question is treated like a "no": the parameters are
// sent and the check runs. A failed sending stops the engine's Process, but the rest of the
// pipeline still leaves its entry.
TEST_F(Wrapper, UserParameterFailures) {
  struct Case {
    const char* op;
    bool processed;  // the engine's check still ran
    const char* line;
  };
  const Case cases[] = {
      {"IsUserParameters", true, "CQivFltWrapper: IsUserParameters error ("},
      {"InitUserParameters", false, "CQivFltWrapper: InitForProcess error, err = ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // Reset first, because the assignment alone would construct the new service while the old one
    // was still alive.
    service.reset();
    service = std::make_unique<test_support::ScriptedEngineService>(host);
    service->SetDefaultAnswer(Clean());
    service->Fail(c.op, ts::errUnexpected);
    MakeEngine();
    // Otherwise a line traced in the case before could satisfy Traced here.
    host.ClearTraces();
    const Outcome run = Check(NewMessage());
    EXPECT_TRUE(Traced(c.line, 300));
    EXPECT_EQ(service->Count("InitUserParameters"), 1u);  // sent although the question failed
    EXPECT_EQ(service->Count("Process"), c.processed ? 1u : 0u);
    EXPECT_TRUE(run.Has(13, 0));  // the pipeline went on
  }
}

TEST_F(Wrapper, FailedClearingFailsTheFirstCheckOnly) {
  service->SetDefaultAnswer(Clean());
  service->Fail("ClearUserParameters", ts::errUnexpected);
  // CheckBody is used so that the code compared is that of the body check itself, without what
  // Process does around it.
  const Outcome first = CheckBody(NewMessage());
  EXPECT_EQ(first.code, ts::errUnexpected);
  EXPECT_TRUE(Traced("GetQivService: ClearUserParameters error (", 300));
  EXPECT_TRUE(Traced("CQivFltWrapper: some errors during service creation", 300));
  const Outcome second = CheckBody(NewMessage());
  // Still one after two checks: the clearing is not tried again, even though it failed.
  EXPECT_EQ(service->Count("ClearUserParameters"), 1u);
  EXPECT_TRUE(second.Has(13, 0));
}

TEST_F(Wrapper, UserParametersComeFromTheSettings) {
  settings->EngineOption = 7;
  // The first method goes to option1 (21). The other six open option_values, followed by the four
  // trigger values 40 to 43 and then EngineValue 9. Distinct numbers make a swapped slot visible.
  const tDWORD methods[7] = {21, 22, 23, 24, 25, 26, 27};
  std::copy(std::begin(methods), std::end(methods), settings->EngineMethods);
  for (tDWORD i = 0; i < 4; ++i) settings->Triggers[i].Value = 40 + i;
  settings->SpamLevelLow = 55;
  settings->SpamLevelHigh = 85;
  cAsBwList& user = User();
  user.EngineValue = 9;
  // The list below still gets a phrase, so an empty result can only come from this switch.
  user.UseWhitePhrases = 0;
  user.UseExtraRules = 1;
  for (const char16_t* p : {u"amy@example.com"}) user.WhiteAddresses.Append(cAsBwListRule(p));
  for (const char16_t* p : {u"hello"}) user.WhitePhrases.Append(cAsBwListRule(p));
  for (const char16_t* p : {u"eve@example.com"}) user.BlackAddresses.Append(cAsBwListRule(p));
  cAsBwListRule buy(u"buy now");
  buy.Weight = 70;
  user.BlackPhrases.Append(buy);
  cAsBwListRule extra(u"free");
  extra.Weight = 15;
  // The rule is expected in the parameters all the same: "free" arrives with its weight 15
  // although it is disabled.
  extra.Enabled = 0;
  user.ExtraRules.Append(extra);
  service->SetDefaultAnswer(Clean());
  Check(NewMessage());

  const auto params = service->ParamsOf(u"Default");
  // Stops here when nothing was sent for the user, since the lines below dereference the result.
  ASSERT_TRUE(params);
  EXPECT_EQ(params->option0, 7u);
  EXPECT_EQ(params->option1, 21u);
  EXPECT_EQ(params->option_values,
            (std::vector<tDWORD>{22, 23, 24, 25, 26, 27, 40, 41, 42, 43, 9, 0, 0, 0, 0, 1}));
  EXPECT_EQ(params->spam_level_low, 55u);
  EXPECT_EQ(params->spam_level_high, 85u);
  EXPECT_EQ(params->white_addresses, std::vector<std::u16string>{u"amy@example.com"});
  EXPECT_TRUE(params->white_phrases.empty());  // that list is switched off
  EXPECT_EQ(params->black_addresses, std::vector<std::u16string>{u"eve@example.com"});
  // Extra rules follow the black phrases in the same list, and the weights run parallel to it:
  // "buy now" has 70, "free" has 15.
  EXPECT_EQ(params->black_phrases, (std::vector<std::u16string>{u"buy now", u"free"}));
  EXPECT_EQ(params->black_phrase_weights, (std::vector<tDWORD>{70, 15}));
  EXPECT_EQ(params->use_white_addresses, 1u);
  EXPECT_EQ(params->use_white_phrases, 0u);
  EXPECT_EQ(params->use_black_addresses, 1u);
  EXPECT_EQ(params->use_black_phrases, 1u);
  EXPECT_EQ(std::vector<tDWORD>(params->tail, params->tail + 4), (std::vector<tDWORD>{3, 1, 2, 2}));
}

// GetQivService was not called on the first wrapper, so each of its five calls must return
// errNotReady and trace one line at level 300. The later wrappers cover the ways in which
// obtaining the service itself is refused.
TEST_F(Wrapper, WithoutAServiceEveryCallSaysSo) {
  CZTAntispamFilter::CQivFltWrapper idle(task);
  cAsBwList user;
  as::HostString name;
  antispam_impl::CheckResult result;
  cAntispamStatisticsEx statistics;
  tDWORD mask = antispam_impl::kCheckMaskAll;
  antispam_impl::CContentDumper dumper(settings->DumpFolder, u"test", 0);
  antispam_impl::CheckContext context{task, nullptr, *settings,  user, name,  0.9,
                                      0.6,  result,  statistics, mask, dumper};
  hOBJECT mime = nullptr;
  // A marker value: it must still be 5 after the failed ban, which shows that the output is left
  // alone.
  tQWORD id = 5;
  EXPECT_EQ(idle.ProcessMessage(context), ts::errNotReady);
  EXPECT_EQ(idle.GetMimeInfoLastProcess(&mime), ts::errNotReady);
  EXPECT_EQ(idle.GetMimeInfoForObject(task, &mime), ts::errNotReady);
  EXPECT_EQ(idle.BanMessage(task, &id), ts::errNotReady);
  EXPECT_EQ(idle.UnbanMessage(1, 2), ts::errNotReady);
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(Lines(300).size(), 5u);
  EXPECT_TRUE(Traced("CQivFltWrapper: QivFltService is not created", 300));

  // Zero asks for no clearing, which the count at the end confirms even for the wrapper that did
  // get the service.
  uint8_t clear = 0;
  CZTAntispamFilter::CQivFltWrapper twice(task);
  EXPECT_EQ(twice.GetQivService(clear), ts::kOk);
  EXPECT_EQ(twice.GetQivService(clear), ts::errAlreadyDone);
  EXPECT_TRUE(Traced("CQivFltWrapper: service already created", 300));
  CZTAntispamFilter::CQivFltWrapper orphan(nullptr);
  EXPECT_EQ(orphan.GetQivService(clear), ts::errParameterInvalid);
  EXPECT_TRUE(Traced("CQivFltWrapper: Invalid hParent parameter", 300));
  CZTAntispamFilter::CQivFltWrapper ownerless(root);  // the root has no task owner
  EXPECT_EQ(ownerless.GetQivService(clear), ts::errUnspecified);
  EXPECT_TRUE(Traced("CQivFltWrapper: Can't get TM", 300));
  EXPECT_EQ(service->Count("ClearUserParameters"), 0u);
}

// Slots 7 and 8: the frame around the engine's local database.
TEST_F(Wrapper, BanAndUnbanGoThroughTheirOwnSession) {
  // Needed here because only Check makes the engine on demand, and this test calls the engine
  // directly.
  MakeEngine();
  // Both halves are non-zero and differ, so swapped halves would show.
  service->SetNextBanId(0x0000000700000009ull);
  hOBJECT message = NewMessage();
  CAntispamCaller::CObjectToCheck_hObject wrapped(message);
  CAntispamCaller::CObjectToCheck_hOS view(wrapped);
  auto* object = static_cast<CAntispamCaller::CObjectSystemToCheck*>(&view);

  tQWORD id = 0;
  EXPECT_EQ(engine->BanMessageToLocalDb(object, &id), ts::kOk);
  EXPECT_EQ(id, 0x0000000700000009ull);
  // The low half comes first: 0x9 and 0x7 join to 0x0000000700000009, the identifier the ban gave
  // out.
  EXPECT_EQ(engine->UnbanMessageFromLocalDb(0x9, 0x7), ts::kOk);
  EXPECT_EQ(service->Unbanned(), std::vector<tQWORD>{0x0000000700000009ull});
  // Ban and unban each open and close a session, share the one clearing, and ask for no user
  // parameters.
  EXPECT_EQ(service->Ops(),
            (Ops{"ClearUserParameters", "OpenSession", "BanMessageToLocalDb", "CloseSession",
                 "OpenSession", "UnbanMessageFromLocalDb", "CloseSession"}));
  // Call 2 is the ban; it receives the parsed view, not the message object.
  EXPECT_EQ(service->Calls()[2].message, view.Os);
  EXPECT_TRUE(Traced("BanMessageToLocalDb: ban message by QivEngine", 500));
  EXPECT_TRUE(Traced("[Profiling] Anti-spam ZT filter engine wrapper: after  ban msg", 600));
  EXPECT_TRUE(Traced("[Profiling] Anti-spam ZT filter engine wrapper: after  unban msg", 600));

  // Failures keep the caller's identifier and say where they happened.
  service->Fail("BanMessageToLocalDb", ts::errNotFound);
  service->Fail("UnbanMessageFromLocalDb", ts::errNotFound);
  id = 42;
  EXPECT_EQ(engine->BanMessageToLocalDb(object, &id), ts::errNotFound);
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(engine->UnbanMessageFromLocalDb(1, 0), ts::errNotFound);
  EXPECT_TRUE(Traced("CQivFltWrapper: BanMessageToLocalDb error, err = (", 300));
  EXPECT_TRUE(Traced("BanMessageToLocalDb: ban message failed", 500));
  EXPECT_TRUE(Traced("CQivFltWrapper: UnbanMessageFromLocalDb error, err = (", 300));
  EXPECT_TRUE(Traced("UnbanMessageFromLocalDb: unban message failed", 500));

  // The engine obtains the service anew for each call, so hiding it now affects an engine that has
  // already worked. The code changes from errNotFound to errUnspecified because the service is no
  // longer reached.
  host.Broker().Hide("QIVFltService");
  EXPECT_EQ(engine->BanMessageToLocalDb(object, &id), ts::errUnspecified);
  EXPECT_EQ(engine->UnbanMessageFromLocalDb(1, 0), ts::errUnspecified);
  EXPECT_TRUE(Traced("BanMessageToLocalDb: Engine initialization failed", 300));
  EXPECT_TRUE(Traced("UnbanMessageFromLocalDb: Engine initialization failed", 300));

  // The service is still hidden, so getting errParameterInvalid instead of errUnspecified shows
  // that arguments are checked before the service is asked for.
  EXPECT_EQ(engine->BanMessageToLocalDb(nullptr, &id), ts::errParameterInvalid);
  EXPECT_EQ(engine->BanMessageToLocalDb(object, nullptr), ts::errParameterInvalid);
  // A view over a null message is a valid argument with nothing to ban, hence errNotFound and not
  // errParameterInvalid.
  CAntispamCaller::CObjectToCheck_hObject none(nullptr);
  CAntispamCaller::CObjectToCheck_hOS no_view(none);
  EXPECT_EQ(engine->BanMessageToLocalDb(
                static_cast<CAntispamCaller::CObjectSystemToCheck*>(&no_view), &id),
            ts::errNotFound);
  // The plain message wrapper is refused: the ban needs the view built on top of it.
  EXPECT_EQ(engine->BanMessageToLocalDb(&wrapped, &id), ts::errParameterInvalid);
}

}  // namespace
}  // namespace verdict_test
