// The message's HTML links and forms as the anti-phishing sessions get them: read by the
// engine's MIME library from the message whose proxy the session's thread holds, and only
// while that proxy lives.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/components/message_stream.h"
#include "host/runtime/host.h"
#include "host/yra/service_locator.h"
#include "plugin/frame/root.h"
#include "plugin/records/engine_records.h"
#include "sdk/qivflt/qivflt_service.h"
#include "sdk/tessel/result_codes.h"
#include "services/embedded/message_proxies.h"
#include "services/embedded/mime_evidence.h"
#include "services/engine/service/checked_on_thread.h"
#include "services/engine/service/engine_service.h"
#include "tests/embedded_services/path_fixture.h"
#include "tests/support/list_folder.h"

namespace embedded_test {
namespace {

using anti_phishing::FormEvidence;
using anti_phishing::LinkEvidence;
using anti_phishing::MessageEvidence;

struct Link {
  std::string text, href;
  friend bool operator==(const Link&, const Link&) = default;
};
void PrintTo(const Link& l, std::ostream* os) {
  *os << "\"" << l.text << "\" -> " << l.href;
}

std::vector<Link> LinksOf(const MessageEvidence& evidence) {
  std::vector<Link> links;
  for (const LinkEvidence& l : evidence.links) links.push_back({l.text, l.href});
  return links;
}

std::vector<std::string> FormTargets(const MessageEvidence& evidence) {
  std::vector<std::string> targets;
  for (const FormEvidence& f : evidence.forms) targets.push_back(f.action);
  return targets;
}

TEST(Evidence, AnchorsWithTheirVisibleTextAndFormsOfTheMessageItself) {
  struct Case {
    const char* fixture;
    std::vector<Link> links;
    std::vector<std::string> forms;
    std::vector<bool> passwords = std::vector<bool>(forms.size(), false);
  };
  const Case cases[] = {
      {"link_mismatch.eml",
       {{"https://www.paypal.com/statements", "http://statements.example.net/open"}},
       {}},
      {"honest_link.eml", {{"www.example.org/agenda", "https://www.example.org/agenda"}}, {}},
      // The forwarded message's link and form are not this sender's.
      {"forwarded.eml",
       {{"our report page", "https://www.example.org/report"}},
       {"https://www.example.org/report/send"}},
      // Plain text has addresses, not links.
      {"malware_link.eml", {}, {}},
      // A password input marks its own form only.
      {"credential_form.eml",
       {},
       {"http://quota-notice.example/collect", "http://quota-notice.example/search"},
       {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const MessageEvidence evidence =
        embedded::EvidenceOf(engine::mime::ParseMessage(Fixture(c.fixture)));
    EXPECT_EQ(LinksOf(evidence), c.links);
    EXPECT_EQ(FormTargets(evidence), c.forms);
    std::vector<bool> passwords;
    for (const FormEvidence& form : evidence.forms) {
      passwords.push_back(form.has_password);
      EXPECT_TRUE(form.input_names.empty());
    }
    EXPECT_EQ(passwords, c.passwords);
  }
}

// A message made by hand, as no parser would make it: more links and forms than a session
// judges, and parts whose parents run in a circle.
TEST(Evidence, LinksAndFormsStopAtTheSessionsCapsAndBrokenPartChainsEnd) {
  engine::mime::Message message;
  message.parts.resize(2);
  message.parts[0].parent = 1;
  message.parts[1].parent = 0;
  for (size_t i = 0; i < anti_phishing::kMaxLinks + 5; ++i)
    message.links.push_back({"http://a.example/" + std::to_string(i), "text",
                             engine::mime::LinkKind::kAnchor, static_cast<uint32_t>(i % 3), false});
  for (size_t i = 0; i < anti_phishing::kMaxForms + 5; ++i)
    message.links.push_back(
        {"http://f.example/" + std::to_string(i), "", engine::mime::LinkKind::kForm, 0, false});
  message.links.push_back({"http://img.example/", "", engine::mime::LinkKind::kImage, 0, false});

  const MessageEvidence evidence = embedded::EvidenceOf(message);
  ASSERT_EQ(evidence.links.size(), anti_phishing::kMaxLinks);
  EXPECT_EQ(evidence.links.back().href,
            "http://a.example/" + std::to_string(anti_phishing::kMaxLinks - 1));
  ASSERT_EQ(evidence.forms.size(), anti_phishing::kMaxForms);
  EXPECT_EQ(evidence.forms.back().action,
            "http://f.example/" + std::to_string(anti_phishing::kMaxForms - 1));
}

class MessageProxies : public ::testing::Test {
 protected:
  hOBJECT NewMessage(const std::string& bytes) {
    hOBJECT message = nullptr;
    EXPECT_EQ(host::MessageStream::Create(host, host.Root(), bytes, &message), 0);
    return message;
  }
  yra::IIO* Proxy(hOBJECT object, uint32_t content = yra::kProxyOfMessage) {
    yra::IIO* proxy = nullptr;
    EXPECT_EQ(proxies.CreateYraProxy(yra::kProxyOfDataStream, object, content, &proxy), ts::kOk);
    return proxy;
  }

  host::Host host;
  embedded::MessageProxyFactory proxies{host.Locator()};
};

TEST_F(MessageProxies, ItRegistersForItsLifeAndRefusesWhatItCannotWrap) {
  void* found = nullptr;
  ASSERT_EQ(host.Locator().GetInterface(yra::IID_PROXY_FACTORY, 0, &found), ts::kOk);
  EXPECT_EQ(found, static_cast<yra::IProxyFactory*>(&proxies));
  EXPECT_EQ(proxies.References(), 1u);
  static_cast<yra::IObject*>(found)->Release();

  const hOBJECT message = NewMessage("Subject: x\r\n\r\nbody\r\n");
  struct Case {
    const char* name;
    uint32_t host_iid;
    hOBJECT object;
    uint32_t content;
    yra::result_t code;
  };
  const Case cases[] = {
      {"no object", yra::kProxyOfDataStream, nullptr, yra::kProxyOfMessage,
       ts::errParameterInvalid},
      {"the root is no data stream", yra::kProxyOfDataStream, host.Root(), yra::kProxyOfMessage,
       ts::errObjectBadType},
      {"another host interface", 12, message, yra::kProxyOfMessage, ts::errObjectBadType},
      {"an unknown content", yra::kProxyOfDataStream, message, 7, ts::errParameterInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yra::IIO* proxy = reinterpret_cast<yra::IIO*>(1);
    EXPECT_EQ(proxies.CreateYraProxy(c.host_iid, c.object, c.content, &proxy), c.code);
    EXPECT_EQ(proxy, nullptr);
  }
  EXPECT_EQ(proxies.CreateYraProxy(yra::kProxyOfDataStream, message, yra::kProxyOfMessage, nullptr),
            ts::errParameterInvalid);
  EXPECT_FALSE(embedded::MessageInHand(1000).has_value());  // none of those was noted
  host.Root()->sys->CloseObject(message);

  { embedded::MessageProxyFactory second(host.Locator()); }
  EXPECT_EQ(host.Locator().GetInterface(yra::IID_PROXY_FACTORY, 0, &found), ts::errNotFound);
}

TEST_F(MessageProxies, AProxyReadsItsStreamAtOffsetsAndFromItsPosition) {
  const std::string bytes = "Subject: reading\r\n\r\n0123456789\r\n";
  const hOBJECT message = NewMessage(bytes);
  yra::IIO* proxy = Proxy(message, yra::kProxyOfMimePart);
  ASSERT_NE(proxy, nullptr);
  uint64_t size = 0;
  ASSERT_EQ(proxy->GetSize(&size), ts::kOk);
  EXPECT_EQ(size, bytes.size());

  char buffer[8] = {};
  uint32_t read = 0;
  ASSERT_EQ(proxy->ReadAt(20, buffer, 4, &read), ts::kOk);
  EXPECT_EQ(std::string(buffer, read), "0123");
  ASSERT_EQ(proxy->Seek(24), ts::kOk);
  ASSERT_EQ(proxy->Read(buffer, 4, &read), ts::kOk);
  EXPECT_EQ(std::string(buffer, read), "4567");
  ASSERT_EQ(proxy->Read(buffer, 8, &read), ts::kOk);
  EXPECT_EQ(std::string(buffer, read), "89\r\n");
  ASSERT_EQ(proxy->Read(buffer, 8, &read), ts::kOk);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(proxy->ReadAt(0, nullptr, 4, &read), ts::errParameterInvalid);

  void* again = nullptr;
  ASSERT_EQ(proxy->QueryInterface(yra::IID_IO, &again), ts::kOk);
  EXPECT_EQ(again, proxy);
  EXPECT_EQ(proxy->QueryInterface(0x1234, &again), ts::errInterfaceNotSupported);
  EXPECT_EQ(proxy->Release(), 1u);
  EXPECT_EQ(proxy->Release(), 0u);
  // A proxy of a part is no message in hand.
  EXPECT_FALSE(embedded::MessageInHand(1000).has_value());
  host.Root()->sys->CloseObject(message);
}

TEST_F(MessageProxies, TheMessageInHandIsTheThreadsLastMessageProxyWhileItLives) {
  const std::string first = Fixture("link_mismatch.eml");
  const std::string second = Fixture("honest_link.eml");
  const hOBJECT one = NewMessage(first);
  const hOBJECT two = NewMessage(second);

  EXPECT_FALSE(embedded::MessageInHand(first.size()).has_value());
  yra::IIO* proxy_one = Proxy(one);
  EXPECT_EQ(embedded::MessageInHand(first.size()), first);
  EXPECT_EQ(embedded::MessageInHand(first.size() - 1), first.substr(0, first.size() - 1));
  EXPECT_EQ(embedded::MessageInHand(first.size() + 1), first);

  // Another thread holds no message.
  bool other_has = true;
  std::thread([&] { other_has = embedded::MessageInHand(first.size()).has_value(); }).join();
  EXPECT_FALSE(other_has);

  yra::IIO* proxy_two = Proxy(two);
  EXPECT_EQ(embedded::MessageInHand(second.size()), second);
  proxy_two->Release();
  // The note lapses with its proxy; the earlier proxy is not taken up again.
  EXPECT_FALSE(embedded::MessageInHand(second.size()).has_value());
  proxy_one->Release();
  EXPECT_FALSE(embedded::MessageInHand(first.size()).has_value());

  // A proxy released on another thread takes its note with it all the same.
  yra::IIO* proxy_three = Proxy(one);
  std::thread([&] { proxy_three->Release(); }).join();
  EXPECT_FALSE(embedded::MessageInHand(first.size()).has_value());

  host.Root()->sys->CloseObject(one);
  host.Root()->sys->CloseObject(two);
}

TEST_F(MessageProxies, TheProviderAnswersTheEvidenceOfTheMessageInHand) {
  const anti_phishing::EvidenceProvider provider = embedded::MimeEvidenceProvider();
  const std::vector<std::string> urls;
  const anti_phishing::SessionMaterial material{"", 0, urls, "", "", "", 0};
  EXPECT_FALSE(provider(material).has_value());

  const hOBJECT message = NewMessage(Fixture("link_mismatch.eml"));
  yra::IIO* proxy = Proxy(message);
  const std::optional<MessageEvidence> evidence = provider(material);
  ASSERT_TRUE(evidence.has_value());
  EXPECT_EQ(LinksOf(*evidence), (std::vector<Link>{{"https://www.paypal.com/statements",
                                                    "http://statements.example.net/open"}}));
  proxy->Release();
  EXPECT_FALSE(provider(material).has_value());

  // Limits cut what is read: a message cut inside its header has no links.
  engine::mime::ScanLimits limits;
  limits.max_message_bytes = 64;
  proxy = Proxy(message);
  const std::optional<MessageEvidence> cut =
      embedded::MimeEvidenceProvider(embedded::ParseMessageInHand(limits))(material);
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->links.empty());
  proxy->Release();
  host.Root()->sys->CloseObject(message);
}

// Only a message that names HTML can hold anchors or forms; the others are not read at all.
TEST_F(MessageProxies, TheSourceReadsOnlyMessagesThatNameHtml) {
  std::string upper = Fixture("link_mismatch.eml");
  upper.replace(upper.find("text/html"), 9, "TEXT/HTML");
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
    size_t links;
  };
  const Case cases[] = {
      {"HTML", Fixture("link_mismatch.eml"), true, 1},
      {"HTML in capitals", upper, true, 1},
      {"plain text", Fixture("malware_link.eml"), false, 0},
  };
  const embedded::ParsedMessageSource source = embedded::ParseMessageInHand();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hOBJECT message = NewMessage(c.bytes);
    yra::IIO* proxy = Proxy(message);
    const std::shared_ptr<const engine::mime::Message> parsed = source();
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(!parsed->raw.empty(), c.read);
    EXPECT_EQ(embedded::EvidenceOf(*parsed).links.size(), c.links);
    proxy->Release();
    host.Root()->sys->CloseObject(message);
  }
}

// The engine service checks a message, then the anti-phishing session on the same thread asks
// for its links: the source answers with the engine's parse instead of reading the message
// again, and only while it is that message the thread holds.
TEST_F(MessageProxies, TheSourceTakesTheEnginesParseOfTheMessageJustChecked) {
  const ListFolder data;
  std::string error;
  // The result's containers are records the plug-in's root makes.
  as::SetRoot(host.Root());
  struct Unroot {
    ~Unroot() { as::SetRoot(nullptr); }
  } unroot;
  // No rule files: the check still parses the message, which is all this needs.
  const std::unique_ptr<engine::service::EngineService> engine =
      engine::service::InstallEngineService(host, data.path() / "no-bases", data.path() / "data",
                                            error);
  ASSERT_NE(engine, nullptr) << error;
  const hOBJECT s = engine->Object();
  const tQivFltServiceMethods& svc = *ts::MethodsOf<tQivFltServiceMethods>(s);
  qivflt::CQivFltSession session;
  ASSERT_EQ(svc.OpenSession(s, &session), ts::kOk);

  const hOBJECT checked = NewMessage(Fixture("link_mismatch.eml"));
  std::string other_bytes = Fixture("link_mismatch.eml");
  other_bytes.replace(other_bytes.find("statements.example.net"), 22, "elsewhere.example.net");
  const hOBJECT other = NewMessage(other_bytes);
  qivflt::CQivFltResult result;
  ASSERT_EQ(svc.Process(s, u"Default", &session, checked, &result), ts::kOk);
  std::shared_ptr<const engine::mime::Message> engines = engine::service::CheckedOnThisThread();
  ASSERT_NE(engines, nullptr);

  const embedded::ParsedMessageSource source = embedded::ParseMessageInHand();
  yra::IIO* proxy = Proxy(checked);
  EXPECT_EQ(source(), engines);
  proxy->Release();

  // Another message in hand on this thread is read on its own.
  proxy = Proxy(other);
  const std::shared_ptr<const engine::mime::Message> read = source();
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read, engines);
  EXPECT_EQ(read->raw, other_bytes);
  ASSERT_EQ(embedded::EvidenceOf(*read).links.size(), 1u);
  EXPECT_EQ(embedded::EvidenceOf(*read).links[0].href, "http://elsewhere.example.net/open");
  proxy->Release();

  // A source that reads within other limits would not read the message as the engine did.
  engine::mime::ScanLimits limits;
  limits.max_links = 5;
  proxy = Proxy(checked);
  const std::shared_ptr<const engine::mime::Message> own = embedded::ParseMessageInHand(limits)();
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, engines);
  // Another thread checked nothing: it reads what it holds itself.
  std::shared_ptr<const engine::mime::Message> elsewhere;
  std::thread([&] { elsewhere = engine::service::CheckedOnThisThread(); }).join();
  EXPECT_EQ(elsewhere, nullptr);
  proxy->Release();

  // The note never keeps a parse alive: once the session lets go of it, it is gone.
  EXPECT_EQ(svc.CloseSession(s, &session), ts::kOk);
  EXPECT_EQ(engine::service::CheckedOnThisThread(), engines);  // still held here
  const std::weak_ptr<const engine::mime::Message> weak = engines;
  engines.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(engine::service::CheckedOnThisThread(), nullptr);
  host.Root()->sys->CloseObject(checked);
  host.Root()->sys->CloseObject(other);
}

// Checks on several threads at once, each with its own message in hand, as a host with several
// workers runs them.
TEST_F(MessageProxies, EachThreadReadsOnlyItsOwnMessage) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::vector<std::string> bytes;
  std::vector<hOBJECT> messages;
  for (int i = 0; i < kThreads; ++i) {
    bytes.push_back("Subject: thread " + std::to_string(i) + "\r\n\r\n" +
                    std::string(100 + i * 37, static_cast<char>('a' + i)) + "\r\n");
    messages.push_back(NewMessage(bytes.back()));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        yra::IIO* proxy = nullptr;
        if (ts::Failed(proxies.CreateYraProxy(yra::kProxyOfDataStream, messages[i],
                                              yra::kProxyOfMessage, &proxy))) {
          ++wrong;
          continue;
        }
        if (embedded::MessageInHand(1 << 16) != bytes[i]) ++wrong;
        proxy->Release();
        if (embedded::MessageInHand(1 << 16).has_value()) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (hOBJECT m : messages) host.Root()->sys->CloseObject(m);
}

}  // namespace
}  // namespace embedded_test
