// The anti-phishing service as the plug-in reaches it: a session from the factory in the
// service locator, content handed over through byte streams, a verdict and the URLs judged
// phishing read back; the engine's links and forms through the evidence provider.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "host/runtime/host.h"
#include "host/yra/io.h"
#include "host/yra/proxy_factory.h"
#include "host/yra/service_locator.h"
#include "sdk/tessel/result_codes.h"
#include "services/anti_phishing/registration.h"
#include "tests/support/list_folder.h"

namespace {

using anti_phishing::MessageEvidence;
using anti_phishing::SessionMaterial;

// Each test gets its own host with both services registered on lists written to a folder of its
// own. Tests obtain a session through the locator, add content, ask for the verdict, which closes
// the session to further content, and release it.
class MailSessionTest : public ::testing::Test {
 protected:
  // The lists are written first because registering compiles them, and the URL service is
  // registered first because the anti-phishing service is given a reference to it.
  void SetUp() override {
    bases.Write("urls/phishing.list", "listed-phish.example\n");
    // A brand's name, a bar, then its domain. With the lure below, this is all the heuristics know
    // of brands and lures in these tests.
    bases.Write("phishing/brands.list", "PayPal | paypal.com\n");
    bases.Write("phishing/lures.list", "verify your account\n");
    urls = url_reputation::RegisterUrlReputation(host, bases.path(), {});
    phishing = anti_phishing::RegisterAntiPhishing(host, *urls, bases.path(), {});
  }

  // The caller owns the reference that GetInterface hands out and must release it. On failure the
  // result is null; an EXPECT is used because gtest's ASSERT macros cannot return from a function
  // with a result.
  yra::IMailSessionFactory* Factory() {
    void* object = nullptr;
    EXPECT_EQ(host.Locator().GetInterface(yra::IID_MAIL_SESSION_FACTORY, 0, &object), ts::kOk);
    return static_cast<yra::IMailSessionFactory*>(object);
  }
  // By default heuristics are on, the level is the one that asks for the highest score, and the
  // results are kept. The caller releases the session.
  yra::IMailSession* Session(uint32_t mode = yra::kMailSessionDeterministicHeuristic,
                             uint32_t level = yra::kMailVerdictLevelCautious,
                             uint8_t keep_results = 1) {
    yra::IMailSessionFactory* factory = Factory();
    yra::MailSessionParams params;
    params.mode = mode;
    params.keep_results = keep_results;
    yra::IMailSession* session = nullptr;
    // The address and 4242 come back to the evidence provider as first_mailer_address and
    // object_pid.
    EXPECT_EQ(factory->CreateSession(level, {"203.0.113.9", 1, 4242}, params, &session), ts::kOk);
    // The session stays usable after the caller's reference to the factory is gone.
    factory->Release();
    return session;
  }
  // The temporary stream pointer lives until the end of this statement, so the session has to read
  // the text during the call or hold a reference of its own.
  static yra::result_t AddText(yra::IMailSession* session, std::string_view text) {
    return session->AddText("utf-8", host::MemoryIO::Create(text).get());
  }
  // The first call does the judging and closes the session to more content; later calls give the
  // same verdict again.
  static yra::MailVerdict Verdict(yra::IMailSession* session) {
    yra::MailVerdict verdict;
    EXPECT_EQ(session->GetVerdict(&verdict), ts::kOk);
    return verdict;
  }

  // Members are destroyed from the last to the first, so the anti-phishing service goes before the
  // URL service and the host it was registered with. Keep this order.
  host::Host host;
  ListFolder bases;
  std::unique_ptr<url_reputation::UrlReputation> urls;
  std::unique_ptr<anti_phishing::AntiPhishing> phishing;
};

// Levels 1 to 3, modes 2 and 3 and kind 1 are accepted. Each refused case puts a single value out
// of range, so no check can hide behind another.
TEST_F(MailSessionTest, RefusesLevelsModesAndKindsItDoesNotKnow) {
  yra::IMailSessionFactory* factory = Factory();
  struct Case {
    uint32_t level, mode, kind;
    yra::result_t result;
  };
  for (const Case& c :
       {Case{1, 2, 1, ts::kOk}, Case{3, 3, 1, ts::kOk}, Case{0, 2, 1, ts::errParameterInvalid},
        Case{4, 2, 1, ts::errParameterInvalid}, Case{1, 1, 1, ts::errParameterInvalid},
        Case{1, 4, 1, ts::errParameterInvalid}, Case{1, 2, 2, ts::errParameterInvalid}}) {
    SCOPED_TRACE(testing::Message() << c.level << "/" << c.mode << "/" << c.kind);
    yra::MailSessionParams params;
    params.mode = c.mode;
    params.object_kind = c.kind;
    // Starts as a pointer that is not null, so the test can see that a refused call sets it to
    // null. It must not be dereferenced.
    yra::IMailSession* session = reinterpret_cast<yra::IMailSession*>(1);
    EXPECT_EQ(factory->CreateSession(c.level, {}, params, &session), c.result);
    if (ts::Succeeded(c.result))
      session->Release();
    else
      EXPECT_EQ(session, nullptr);
  }
  EXPECT_EQ(factory->CreateSession(1, {}, {}, nullptr), ts::errParameterInvalid);
  factory->Release();
  // Neither the sessions made nor the refused calls may leave a reference on the factory.
  EXPECT_EQ(phishing->Factory().References(), 0u);
}

TEST_F(MailSessionTest, JudgesOnceAndReportsTheListedUrlsInTheOrderAdded) {
  yra::IMailSession* session = Session(yra::kMailSessionDeterministic);
  for (const char* url : {"http://news.example/", "http://listed-phish.example/a",
                          "http://www.listed-phish.example/b"})
    EXPECT_EQ(session->AddUrl(url), ts::kOk);
  EXPECT_EQ(session->SetObjectOrigin("Shop <shop@news.example>"), ts::kOk);

  const yra::MailVerdict verdict = Verdict(session);
  EXPECT_EQ(verdict.detected, 1);
  EXPECT_EQ(verdict.detect_type, yra::kMailDetectDeterministic);
  yra::MailSessionResults results;
  results.urls.resize(5);  // replaced as a whole
  ASSERT_EQ(session->GetSessionInfo(&results), ts::kOk);
  EXPECT_EQ(results.urls_examined, 3u);
  // An ASSERT, as the next lines index into the list.
  ASSERT_EQ(results.urls.size(), 2u);
  EXPECT_STREQ(results.urls[0].url, "http://listed-phish.example/a");
  EXPECT_STREQ(results.urls[1].url, "http://www.listed-phish.example/b");
  EXPECT_EQ(results.urls[0].kind, yra::kMailDetectDeterministic);

  // Judged: nothing more is taken, and the verdict stays what it was.
  EXPECT_EQ(session->AddUrl("http://another.example/"), ts::errInvalidState);
  EXPECT_EQ(AddText(session, "text"), ts::errInvalidState);
  EXPECT_EQ(session->SetObjectOrigin(""), ts::errInvalidState);
  // Asking again is allowed and must not be upset by the refused calls just above.
  EXPECT_EQ(Verdict(session).detected, 1);
  // Release returns the references left; zero shows that judging kept none on the session.
  EXPECT_EQ(session->Release(), 0u);
}

TEST_F(MailSessionTest, AsksTheProviderForTheLinksOfWhatItWasHanded) {
  // Stays empty if the provider is never asked, which sets that apart from being asked with empty
  // material.
  std::optional<std::string> seen;
  phishing->SetEvidenceProvider(
      [&](const SessionMaterial& material) -> std::optional<MessageEvidence> {
        // Joins seven fields into one string, so that a single comparison checks them all. The
        // call to at(0) throws if the added URL did not arrive.
        seen = std::string(material.first_mailer_address) + "|" +
               std::to_string(material.object_pid) + "|" + material.urls.at(0) + "|" +
               std::string(material.text) + "|" + std::string(material.origin) + "|" +
               std::string(material.subject) + "|" + std::to_string(material.images);
        // A brand's domain shown over a foreign target, one strong clue, is enough at the default
        // level when heuristics count.
        return MessageEvidence{{{"www.paypal.com", "http://evil.example/login"}}, {}};
      });
  for (uint32_t mode : {yra::kMailSessionDeterministic, yra::kMailSessionDeterministicHeuristic}) {
    SCOPED_TRACE(mode);
    // Without this the second round could pass on what the first one left behind.
    seen.reset();
    yra::IMailSession* session = Session(mode);
    EXPECT_EQ(session->AddUrl("http://evil.example/login"), ts::kOk);
    EXPECT_EQ(AddText(session, "Dear customer"), ts::kOk);
    // The escape ends before the P, which is no hexadecimal digit.
    EXPECT_EQ(session->AddImage(host::MemoryIO::Create("\x89PNG").get()), ts::kOk);
    EXPECT_EQ(session->SetObjectOrigin("Service <service@mailer.example>"), ts::kOk);
    EXPECT_EQ(session->SetObjectSubject("Your account"), ts::kOk);
    const yra::MailVerdict verdict = Verdict(session);
    // The provider is asked in both modes, even where its links cannot change the verdict.
    EXPECT_EQ(seen,
              "203.0.113.9|4242|http://evil.example/login|Dear customer|Service "
              "<service@mailer.example>|Your account|1");
    // Heuristics only where the mode allows them.
    const bool heuristic = mode == yra::kMailSessionDeterministicHeuristic;
    EXPECT_EQ(verdict.detected, heuristic ? 1 : 0);
    yra::MailSessionResults results;
    ASSERT_EQ(session->GetSessionInfo(&results), ts::kOk);
    EXPECT_EQ(results.urls_examined, 1u);  // the link's target is the added URL
    // A URL is reported only when judged phishing, so without heuristics the list stays empty
    // although one URL was examined.
    ASSERT_EQ(results.urls.size(), heuristic ? 1u : 0u);
    if (heuristic) {
      EXPECT_EQ(results.urls[0].kind, yra::kMailDetectHeuristic);
    }
    session->Release();
  }
}

TEST_F(MailSessionTest, EvidenceSetOnTheSessionTakesThePlaceOfTheProvidersAndResultsMayBeKeptNone) {
  int asked = 0;
  // Counts the calls and offers nothing, so the verdict below can rest only on the evidence set on
  // the session.
  phishing->SetEvidenceProvider([&](const SessionMaterial&) -> std::optional<MessageEvidence> {
    ++asked;
    return std::nullopt;
  });
  yra::IMailSession* session =
      Session(yra::kMailSessionDeterministicHeuristic, yra::kMailVerdictLevelCautious, 0);
  // SetEvidence is called through the service's own class. The cast holds because the factory made
  // the session as that class.
  auto* ours = static_cast<anti_phishing::MailSession*>(session);
  // A page in a data: URL is a strong clue and reaches phishing at this level alone.
  EXPECT_EQ(ours->SetEvidence({{{"Open", "data:text/html;base64,PGgxPg=="}}, {}}), ts::kOk);
  EXPECT_EQ(Verdict(session).detect_type, yra::kMailDetectHeuristic);
  EXPECT_EQ(asked, 0);
  yra::MailSessionResults results;
  ASSERT_EQ(session->GetSessionInfo(&results), ts::kOk);
  // With keep_results at 0 the count is still given; only the list of URLs stays empty.
  EXPECT_EQ(results.urls_examined, 1u);
  EXPECT_TRUE(results.urls.empty());
  EXPECT_EQ(ours->SetEvidence({}), ts::errInvalidState);
  session->Release();
}

// Lists refuse what goes over their cap with errOutOfRange, while an origin that is too long is
// accepted and cut.
TEST_F(MailSessionTest, TakesNoMoreThanItsCapsFromAHostileMessage) {
  yra::IMailSession* session = Session();
  // Numbered hosts keep the URLs distinct, so the cap is reached even if repeats were merged.
  for (size_t i = 0; i < anti_phishing::kMaxSessionUrls; ++i)
    ASSERT_EQ(session->AddUrl(("http://u" + std::to_string(i) + ".example/").c_str()), ts::kOk);
  EXPECT_EQ(session->AddUrl("http://listed-phish.example/"), ts::errOutOfRange);
  for (size_t i = 0; i < anti_phishing::kMaxSessionImages; ++i)
    ASSERT_EQ(session->AddImage(host::MemoryIO::Create("GIF89a").get()), ts::kOk);
  EXPECT_EQ(session->AddImage(host::MemoryIO::Create("GIF89a").get()), ts::errOutOfRange);
  for (size_t i = 0; i < anti_phishing::kMaxSessionAttachments; ++i)
    ASSERT_EQ(session->AddAttachment("a.txt", host::MemoryIO::Create("x").get()), ts::kOk);
  EXPECT_EQ(session->AddAttachment("a.txt", host::MemoryIO::Create("x").get()), ts::errOutOfRange);
  EXPECT_EQ(Verdict(session).detected, 0);  // the listed URL beyond the cap was not taken
  session->Release();

  // Origin and subject are kept up to their caps.
  std::optional<SessionMaterial> material;
  // Zero at the start, so the checks at the end fail if the provider is never asked.
  size_t origin_size = 0, subject_size = 0;
  phishing->SetEvidenceProvider([&](const SessionMaterial& m) -> std::optional<MessageEvidence> {
    origin_size = m.origin.size();
    subject_size = m.subject.size();
    return std::nullopt;
  });
  session = Session();
  // One byte over the cap still answers kOk; the size the provider sees shows the cut.
  EXPECT_EQ(session->SetObjectOrigin(std::string(anti_phishing::kMaxOriginBytes + 1, 'o').c_str()),
            ts::kOk);
  EXPECT_EQ(session->SetObjectSubject(std::string(anti_phishing::kMaxSubjectBytes, 's').c_str()),
            ts::kOk);
  // Called for its side effect: judging is what makes the session ask the provider.
  Verdict(session);
  EXPECT_EQ(origin_size, anti_phishing::kMaxOriginBytes);
  EXPECT_EQ(subject_size, anti_phishing::kMaxSubjectBytes);
  session->Release();
}

TEST_F(MailSessionTest, ReadsTheTextOnlyUpToItsCap) {
  // Holds both the brand and the lure phrase. Together with a link elsewhere they make a medium
  // clue worth 2 points, which is why the session uses the sensitive level.
  const std::string lure = "PayPal: verify your account";
  for (bool within : {true, false}) {
    SCOPED_TRACE(within ? "lure ends at the cap" : "lure ends a byte beyond");
    yra::IMailSession* session =
        Session(yra::kMailSessionDeterministicHeuristic, yra::kMailVerdictLevelSensitive);
    // The spaces push the end of the lure to the cap exactly or one byte past it. Past it the
    // final t is lost, and "verify your accoun" no longer matches the listed phrase.
    const size_t filler = anti_phishing::kMaxSessionTextBytes - lure.size() + (within ? 0 : 1);
    // A text that is too long is cut, not refused; only a part that finds no room left is turned
    // away.
    EXPECT_EQ(AddText(session, std::string(filler, ' ') + lure), ts::kOk);
    EXPECT_EQ(AddText(session, "more"), ts::errOutOfRange);  // nothing is left for another part
    // The brand and lure need a link that does not lead to the brand, or they would stay a weak
    // clue.
    EXPECT_EQ(session->AddUrl("http://elsewhere.example/"), ts::kOk);
    EXPECT_EQ(Verdict(session).detected, within ? 1 : 0);
    session->Release();
  }
}

// A stream's own error code is passed on unchanged, shown with two different codes, and a null
// argument answers errParameterInvalid. The session goes on working after all of these.
TEST_F(MailSessionTest, AnswersFailuresOfWhatItIsHandedAndKeepsNothingOfThem) {
  yra::IMailSession* session =
      Session(yra::kMailSessionDeterministicHeuristic, yra::kMailVerdictLevelSensitive);
  // Holds a full lure, so that any text kept in spite of the failed read would turn the verdict at
  // the end.
  auto broken = host::MemoryIO::Create("PayPal: verify your account");
  host::IOFaults read_fails;
  read_fails.read = ts::errUnspecified;
  broken->SetFaults(read_fails);
  EXPECT_EQ(session->AddText("utf-8", broken.get()), ts::errUnspecified);
  auto no_size = host::MemoryIO::Create("GIF89a");
  host::IOFaults size_fails;
  size_fails.get_size = ts::errNotSupported;
  no_size->SetFaults(size_fails);
  EXPECT_EQ(session->AddImage(no_size.get()), ts::errNotSupported);

  // A working stream, so each call below has just one thing wrong with it.
  const auto io = host::MemoryIO::Create("x");
  struct Case {
    const char* name;
    yra::result_t result;
  };
  // The calls run in order while the array is filled, all on the same session.
  const Case cases[] = {
      {"AddText without encoding", session->AddText(nullptr, io.get())},
      {"AddText without stream", session->AddText("utf-8", nullptr)},
      {"AddImage", session->AddImage(nullptr)},
      {"AddAttachment without name", session->AddAttachment(nullptr, io.get())},
      {"AddAttachment without stream", session->AddAttachment("a", nullptr)},
      {"AddUrl", session->AddUrl(nullptr)},
      {"SetObjectOrigin", session->SetObjectOrigin(nullptr)},
      {"SetObjectSubject", session->SetObjectSubject(nullptr)},
      {"GetVerdict", session->GetVerdict(nullptr)},
      {"GetSessionInfo", session->GetSessionInfo(nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, ts::errParameterInvalid) << c.name;
  // Accepted, which shows that GetVerdict with a null pointer did not judge and close the session.
  EXPECT_EQ(session->AddUrl("http://elsewhere.example/"), ts::kOk);
  EXPECT_EQ(Verdict(session).detected, 0);  // the lure in the broken stream was not kept
  session->Release();
}

// A session judges with the lists in force when it was created. Both sessions get the same URL
// after the recompile, so only their time of creation can make the verdicts differ.
TEST_F(MailSessionTest, SessionsKeepTheirListsAcrossARecompile) {
  // Has to be created before the list is rewritten and recompiled. Heuristics are off in both
  // sessions, which leaves the list to decide.
  yra::IMailSession* before = Session(yra::kMailSessionDeterministic);
  ListFolder data;
  bases.Write("urls/phishing.list", "listed-phish.example\nnewly-listed.example\n");
  // An empty result means that the lists compiled; going on after a failure would prove nothing.
  ASSERT_TRUE(urls->Recompile().empty());
  ASSERT_TRUE(phishing->Recompile().empty());
  yra::IMailSession* after = Session(yra::kMailSessionDeterministic);
  for (yra::IMailSession* session : {before, after})
    EXPECT_EQ(session->AddUrl("http://newly-listed.example/"), ts::kOk);
  EXPECT_EQ(Verdict(before).detected, 0);
  EXPECT_EQ(Verdict(after).detected, 1);
  before->Release();
  after->Release();
}

// Sessions are created, judged and released in four threads while the main thread swaps the lists.
// The verdict must not depend on which lists a session gets.
TEST_F(MailSessionTest, SessionsOfSeveralThreadsJudgeAtOnceWhileTheListsAreRecompiled) {
  // PayPal stays in the new list, so the lookalike host is caught with the old brands and the new
  // ones alike.
  bases.Write("phishing/brands.list", "PayPal | paypal.com\nAmazon | amazon.com\n");
  // Atomic because all four threads add to it.
  std::atomic<int> phishing_verdicts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 25; ++round) {
        yra::IMailSession* session = Session();
        // A homograph of paypal.com, a strong clue that reaches the default level without help
        // from the text.
        session->AddUrl("http://xn--pypal-4ve.com/login");
        AddText(session, "Dear PayPal user, verify your account");
        if (Verdict(session).detected) ++phishing_verdicts;
        session->Release();
      }
    });
  for (int round = 0; round < 5; ++round) {
    EXPECT_TRUE(urls->Recompile().empty());
    EXPECT_TRUE(phishing->Recompile().empty());
  }
  // All threads must have ended before the count is read and before the locals they refer to go
  // away.
  for (std::thread& thread : threads) thread.join();
  // 4 threads of 25 rounds each, with no verdict missed.
  EXPECT_EQ(phishing_verdicts, 100);
}

TEST(AntiPhishingRegistration, AddsTheProxyFactoryOnlyWhereTheHostHasNone) {
  ListFolder bases;
  bases.MakeFolder("urls");
  bases.Write("phishing/brands.list", "PayPal | paypal.com\n");
  // Looks up the proxy factory and gives null where there is none. Both returns need the same
  // pointer type for the lambda's result to be deduced, hence the casts.
  auto proxies_in = [](host::Host& host) {
    void* object = nullptr;
    if (ts::Failed(host.Locator().GetInterface(yra::IID_PROXY_FACTORY, 0, &object)))
      return static_cast<yra::IProxyFactory*>(nullptr);
    auto* factory = static_cast<yra::IProxyFactory*>(object);
    // Gives the reference back at once. The callers only compare the pointer and do not call
    // through it.
    factory->Release();
    return factory;
  };
  {
    host::Host host;
    auto urls = url_reputation::RegisterUrlReputation(host, bases.path(), {});
    auto phishing = anti_phishing::RegisterAntiPhishing(host, *urls, bases.path(), {});
    // This host started with no proxy factory, so the one found was added by registering.
    EXPECT_NE(proxies_in(host), nullptr);
  }
  {
    host::Host host;
    // Puts itself into the locator when constructed, so it is already there when the service
    // registers.
    host::ProxyFactory own(host.Locator());
    auto urls = url_reputation::RegisterUrlReputation(host, bases.path(), {});
    auto phishing = anti_phishing::RegisterAntiPhishing(host, *urls, bases.path(), {});
    EXPECT_EQ(proxies_in(host), static_cast<yra::IProxyFactory*>(&own));
  }
  {
    host::Host host;
    auto urls = url_reputation::RegisterUrlReputation(host, bases.path(), {});
    // A line without the bar and domain does not compile. Registering then throws instead of
    // running with a partial list.
    bases.Write("phishing/brands.list", "broken\n");
    EXPECT_THROW(anti_phishing::RegisterAntiPhishing(host, *urls, bases.path(), {}),
                 url_reputation::CompileError);
  }
}

}  // namespace
