// The scripted services and the proxy factory of the Yra runtime, reached through the service
// locator as the plug-in reaches them.
#include <gtest/gtest.h>

#include <string>

#include "host/components/message_stream.h"
#include "host/runtime/host.h"
#include "host/yra/io.h"
#include "host/yra/proxy_factory.h"
#include "host/yra/scripted_mail_session.h"
#include "host/yra/scripted_tbul.h"
#include "host/yra/service_locator.h"

namespace {

class YraStandIns : public ::testing::Test {
 protected:
  template <class I>
  I* Get(yra::iid_t iid) {
    void* object = nullptr;
    EXPECT_EQ(host.Locator().GetInterface(iid, 0, &object), 0);
    return static_cast<I*>(object);
  }

  // Asks for the size first to have a buffer large enough, then cuts the string to what was really
  // read. ReadAt takes its own offset, so no Seek is needed before it.
  std::string ReadAll(yra::IIO& io) {
    uint64_t size = 0;
    EXPECT_EQ(io.GetSize(&size), 0);
    std::string bytes(static_cast<size_t>(size), '\0');
    uint32_t read = 0;
    EXPECT_EQ(io.ReadAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()), &read), 0);
    bytes.resize(read);
    return bytes;
  }

  host::Host host;
  hOBJECT root = host.Root();
};

TEST_F(YraStandIns, TbulAnswersItsScriptAndRecordsTheLookups) {
  // Construction puts the service into the locator, so this must come before Get.
  host::ScriptedTbul tbul(host.Locator());
  tbul.Script("http://bad.example/", {1, 2, 0});
  tbul.Script("http://known.example/", {0, 3, 0});
  // The third value is the result code of the lookup, the first two are the answer.
  tbul.Script("http://broken.example/", {0, 0, ts::errUnspecified});

  auto* service = Get<yra::ITbulService>(yra::IID_TBUL);
  ASSERT_NE(service, nullptr);
  yra::ITbulChecker* checker = nullptr;
  ASSERT_EQ(service->CreateChecker({2, 2000}, &checker), 0);
  // The checker has its own reference and goes on working without the service.
  service->Release();

  struct Row {
    const char* url;
    yra::result_t result;
    yra::TbulLookupResult answer;
  };
  const Row rows[] = {
      {"http://bad.example/", 0, {1, 2}},
      {"http://known.example/", 0, {0, 3}},
      {"http://unknown.example/", 0, {0, 0}},
      {"http://broken.example/", ts::errUnspecified, {9, 9}},  // left as preset
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // The preset tells an untouched answer from a written one: a URL without a script gets zeros,
    // a failing lookup leaves the nines.
    yra::TbulLookupResult answer{9, 9};
    EXPECT_EQ(checker->CheckUrl(row.url, &answer), row.result);
    EXPECT_EQ(answer.detected, row.answer.detected);
    EXPECT_EQ(answer.category, row.answer.category);
  }
  // Lookups are kept in call order, including the unscripted and the failed one.
  EXPECT_EQ(tbul.Lookups(),
            (std::vector<std::string>{"http://bad.example/", "http://known.example/",
                                      "http://unknown.example/", "http://broken.example/"}));
  ASSERT_EQ(tbul.CheckersCreated().size(), 1u);
  EXPECT_EQ(tbul.CheckersCreated()[0].mode, 2);
  EXPECT_EQ(tbul.CheckersCreated()[0].timeout_ms, 2000u);
  EXPECT_EQ(tbul.CheckerReferences(), 1u);
  checker->Release();
  EXPECT_EQ(tbul.CheckerReferences(), 0u);
  EXPECT_EQ(tbul.ServiceReferences(), 0u);
}

TEST_F(YraStandIns, TbulCanRefuseCheckersAndLeavesTheLocatorWhenGone) {
  {
    host::ScriptedTbul tbul(host.Locator());
    tbul.FailCreateChecker(ts::errNotInitialized);
    auto* service = Get<yra::ITbulService>(yra::IID_TBUL);
    // Preset to a non-null value, to show that the refusal clears it.
    yra::ITbulChecker* checker = reinterpret_cast<yra::ITbulChecker*>(1);
    EXPECT_EQ(service->CreateChecker({}, &checker), ts::errNotInitialized);
    EXPECT_EQ(checker, nullptr);
    // A refused request is recorded all the same.
    EXPECT_EQ(tbul.CheckersCreated().size(), 1u);
    EXPECT_EQ(tbul.ServiceReferences(), 1u);
    service->Release();
  }
  // The scripted service has gone out of scope and must have withdrawn itself. Otherwise the
  // locator would hand out a dead object.
  void* object = nullptr;
  EXPECT_EQ(host.Locator().GetInterface(yra::IID_TBUL, 0, &object), ts::errNotFound);
}

TEST_F(YraStandIns, ProxiesReadTheHostStreamTheyWrap) {
  host::ProxyFactory factory(host.Locator());
  const std::string message = "Subject: hi\r\n\r\nbody\r\n";
  hOBJECT stream = nullptr;
  ASSERT_EQ(host::MessageStream::Create(host, root, message, &stream), 0);

  auto* proxies = Get<yra::IProxyFactory>(yra::IID_PROXY_FACTORY);
  yra::IIO* proxy = nullptr;
  ASSERT_EQ(proxies->CreateYraProxy(10, stream, yra::kProxyOfMessage, &proxy), 0);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(ReadAll(*proxy), message);

  char head[9] = {};
  uint32_t read = 0;
  // "Subject: " is 9 characters long, so reading starts at "hi".
  ASSERT_EQ(proxy->Seek(9), 0);
  ASSERT_EQ(proxy->Read(head, 2, &read), 0);
  // Read moves the position on: the first call gives "hi", this one the line end. The zeroed
  // buffer supplies the terminator for the comparison.
  ASSERT_EQ(proxy->Read(head + 2, 2, &read), 0);
  EXPECT_EQ(std::string(head), "hi\r\n");
  // The message has 21 bytes, so offset 100 is well past its end.
  ASSERT_EQ(proxy->ReadAt(100, head, 4, &read), 0);
  EXPECT_EQ(read, 0u);  // past the end: nothing, and no failure

  void* again = nullptr;
  // The query gives a reference of its own, so the proxy counts two until both are released.
  ASSERT_EQ(proxy->QueryInterface(yra::IID_IO, &again), 0);
  EXPECT_EQ(factory.ProxyReferences(), 2u);
  static_cast<yra::IIO*>(again)->Release();
  proxy->Release();
  EXPECT_EQ(factory.ProxyReferences(), 0u);
  proxies->Release();
  EXPECT_EQ(factory.FactoryReferences(), 0u);
  // Closed only after the last proxy is gone, since the proxy reads from this stream.
  root->sys->CloseObject(stream);
}

TEST_F(YraStandIns, ProxyRequestsAreRecordedAndCanBeRefused) {
  host::ProxyFactory factory(host.Locator());
  hOBJECT stream = nullptr, lock = nullptr;
  ASSERT_EQ(host::MessageStream::Create(host, root, "x", &stream), 0);
  ASSERT_EQ(root->sys->CreateObjectQuick(root, &lock, ts::IID_LOCKOBJ, 0, 0), 0);
  // The fault is tied to one kind of content, so requests for a whole message still succeed.
  factory.Fail(yra::kProxyOfMimePart, ts::errNoMemory);

  struct Row {
    uint32_t host_iid;
    hOBJECT object;
    uint32_t content;
    yra::result_t result;
  };
  // The order matters: the recorded requests are compared with these rows by index.
  const Row rows[] = {
      {10, stream, yra::kProxyOfMessage, 0},
      {10, stream, yra::kProxyOfMimePart, ts::errNoMemory},
      {10, lock, yra::kProxyOfMessage, ts::errObjectBadType},  // no data stream
      {12, stream, yra::kProxyOfMessage, ts::errObjectBadType},
      {10, nullptr, yra::kProxyOfMessage, ts::errParameterInvalid},
  };
  for (const Row& row : rows) {
    yra::IIO* proxy = nullptr;
    EXPECT_EQ(factory.CreateYraProxy(row.host_iid, row.object, row.content, &proxy), row.result);
    // A proxy comes back exactly when the call succeeds.
    EXPECT_EQ(proxy != nullptr, row.result == 0);
    if (proxy) proxy->Release();
  }
  // A code of 0 lifts the fault. Without this, the next request would still answer errNoMemory.
  factory.Fail(yra::kProxyOfMimePart, 0);
  // Makes the factory report success and yet deliver no proxy, a case a caller can only notice by
  // checking the pointer.
  factory.GiveNothing(yra::kProxyOfMimePart);
  yra::IIO* proxy = reinterpret_cast<yra::IIO*>(1);
  EXPECT_EQ(factory.CreateYraProxy(10, stream, yra::kProxyOfMimePart, &proxy), 0);
  EXPECT_EQ(proxy, nullptr);

  const std::vector<host::ProxyFactory::Request> requests = factory.Requests();
  // The extra entry is the request that succeeded with nothing. Refused requests are in the list
  // too.
  ASSERT_EQ(requests.size(), std::size(rows) + 1);
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(requests[i].host_iid, rows[i].host_iid);
    EXPECT_EQ(requests[i].object, rows[i].object);
    EXPECT_EQ(requests[i].content, rows[i].content);
    EXPECT_EQ(requests[i].result, rows[i].result);
  }
  EXPECT_EQ(factory.ProxyReferences(), 0u);
  root->sys->CloseObject(lock);
  root->sys->CloseObject(stream);
}

using Factory = host::ScriptedMailSessionFactory;

TEST_F(YraStandIns, MailSessionsRecordWhatTheyAreHandedAndAnswerTheScript) {
  Factory factory(host.Locator());
  // The script is filled in and set before the session is created, so that it governs the session
  // from its first call.
  Factory::Script script;
  script.verdict = {1, yra::kMailDetectHeuristic};
  // These are the results to report, whatever URLs are added: b.example is never handed to the
  // session.
  script.url_results = {{"http://a.example/", 2}, {"http://b.example/", 3}};
  // Failures are set for each operation, so only AddImage is affected.
  script.failures[Factory::Op::kAddImage] = ts::errUnspecified;
  factory.SetScript(script);

  auto* sessions = Get<yra::IMailSessionFactory>(yra::IID_MAIL_SESSION_FACTORY);
  yra::MailSessionInfo info{"203.0.113.9", 1, 0x55};
  yra::MailSessionParams params{yra::kMailSessionDeterministicHeuristic, 1, 1};
  yra::IMailSession* session = nullptr;
  ASSERT_EQ(sessions->CreateSession(2, info, params, &session), 0);
  // The session stays usable after the reference to its factory is given back.
  sessions->Release();

  auto text = host::MemoryIO::Create("Dear customer");
  auto image = host::MemoryIO::Create("GIF89a");
  EXPECT_EQ(session->AddUrl("http://a.example/"), 0);
  EXPECT_EQ(session->AddUrl("http://c.example/"), 0);
  EXPECT_EQ(session->AddText("utf-8", text.get()), 0);
  // The call fails as scripted, but the image's bytes are still expected in the record below.
  EXPECT_EQ(session->AddImage(image.get()), ts::errUnspecified);
  EXPECT_EQ(session->SetObjectOrigin("alice@example.org"), 0);
  yra::MailVerdict verdict;
  EXPECT_EQ(session->GetVerdict(&verdict), 0);
  EXPECT_EQ(verdict.detected, 1);
  EXPECT_EQ(verdict.detect_type, yra::kMailDetectHeuristic);
  // Asking for the verdict ends the intake, so a URL added afterwards comes too late.
  EXPECT_EQ(session->AddUrl("http://late.example/"), ts::errInvalidState);

  yra::MailSessionResults results;
  // Five stale entries show whether the list is replaced or merely added to.
  results.urls.resize(5);  // replaced as a whole
  EXPECT_EQ(session->GetSessionInfo(&results), 0);
  // Counts a.example and c.example, which were accepted. The late URL was refused and is left out.
  EXPECT_EQ(results.urls_examined, 2u);  // the URLs it took
  ASSERT_EQ(results.urls.size(), 2u);
  EXPECT_STREQ(results.urls[0].url, "http://a.example/");
  EXPECT_EQ(results.urls[0].kind, 2);
  EXPECT_STREQ(results.urls[1].url, "http://b.example/");
  EXPECT_EQ(results.urls[1].kind, 3);

  const std::vector<Factory::Session> made = factory.Sessions();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].verdict_level, 2u);
  EXPECT_EQ(made[0].info.first_mailer_address, "203.0.113.9");
  EXPECT_EQ(made[0].info.object_pid, 0x55u);
  EXPECT_EQ(made[0].params.mode, yra::kMailSessionDeterministicHeuristic);
  // One expected entry of the call record. text is the string argument, and content is what was
  // read out of the stream passed in.
  struct Want {
    Factory::Op op;
    std::string text;
    std::string content;
    yra::result_t result;
  };
  // Creating the session is itself the first entry, and failed calls appear with their codes.
  const Want wants[] = {
      {Factory::Op::kCreateSession, "", "", 0},
      {Factory::Op::kAddUrl, "http://a.example/", "", 0},
      {Factory::Op::kAddUrl, "http://c.example/", "", 0},
      {Factory::Op::kAddText, "utf-8", "Dear customer", 0},
      {Factory::Op::kAddImage, "", "GIF89a", ts::errUnspecified},
      {Factory::Op::kSetObjectOrigin, "alice@example.org", "", 0},
      {Factory::Op::kGetVerdict, "", "", 0},
      {Factory::Op::kAddUrl, "http://late.example/", "", ts::errInvalidState},
      {Factory::Op::kGetSessionInfo, "", "", 0},
  };
  // Stops the test on a mismatch, because the loop below indexes both lists.
  ASSERT_EQ(made[0].calls.size(), std::size(wants));
  for (size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(made[0].calls[i].op, wants[i].op);
    EXPECT_EQ(made[0].calls[i].text, wants[i].text);
    EXPECT_EQ(made[0].calls[i].content, wants[i].content);
    EXPECT_EQ(made[0].calls[i].result, wants[i].result);
  }
  // One reference remains, the test's own. The record kept by the factory does not hold the
  // session.
  EXPECT_EQ(factory.SessionReferences(), 1u);
  session->Release();
  EXPECT_EQ(factory.SessionReferences(), 0u);
  EXPECT_EQ(factory.FactoryReferences(), 0u);
}

TEST_F(YraStandIns, MailSessionFactoryRefusesWhatTheScriptOrTheLevelRules) {
  Factory factory(host.Locator());
  yra::IMailSession* session = nullptr;
  // Levels 0 and 4 are refused before any script is set, while 2 above was accepted and 3 below
  // gets as far as the scripted failure.
  EXPECT_EQ(factory.CreateSession(0, {}, {}, &session), ts::errParameterInvalid);
  EXPECT_EQ(factory.CreateSession(4, {}, {}, &session), ts::errParameterInvalid);
  Factory::Script script;
  script.failures[Factory::Op::kCreateSession] = ts::errNotFound;
  factory.SetScript(script);
  EXPECT_EQ(factory.CreateSession(3, {}, {}, &session), ts::errNotFound);
  EXPECT_EQ(session, nullptr);
  // All three attempts are recorded, although none of them produced a session.
  EXPECT_EQ(factory.Sessions().size(), 3u);
  EXPECT_EQ(factory.SessionReferences(), 0u);
}

}  // namespace
