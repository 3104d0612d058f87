// Every message of the shared corpus, and the messages of tests/fixtures/verdict, through the
// host, the task and the whole pipeline, with the scripted engine service answering "not spam"
// and handing over each message's own text and URLs, and the scripted URL reputation and
// anti-phishing services knowing none of them. None may crash, leak host memory or leave an
// engine session, object, service reference, proxy or session open, and each report must carry
// the entries its content calls for.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "host/base/unicode.h"
#include "host/components/header_block.h"
#include "host/components/message_stream.h"
#include "plugin/frame/entry.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/task/task.h"
#include "tests/verdict/verdict_fixture.h"

namespace verdict_test {
namespace {

constexpr tIID kListenerIid = 7301;
constexpr tPID kListenerPid = 7302;
constexpr size_t kAnalysed = 20480;  // the bytes of text the non-Latin check reads

std::mutex g_reports_mutex;
std::vector<std::vector<Entry>> g_reports;

tERROR TS_CALL OnReport(hOBJECT, tDWORD msg_class, tDWORD, hOBJECT, hOBJECT, hOBJECT, void* buffer,
                        tDWORD* size) {
  if (msg_class != ot::antispam::kMsgReport || size != TS_MSG_RECORD) return 0;
  auto* report =
      as::records::RecordCast<cAntispamStatisticsEx>(static_cast<cSerializable*>(buffer));
  if (!report) return 0;
  std::lock_guard lock(g_reports_mutex);
  g_reports.push_back(EntriesOf(*report));
  return 0;
}

std::vector<std::filesystem::path> Messages() {
  const char* dir = std::getenv("AS_CORPUS_DIR");
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::path& folder :
       {std::filesystem::path(dir ? dir : AS_SOURCE_DIR "/../shared/corpus"),
        std::filesystem::path(AS_SOURCE_DIR "/tests/fixtures/verdict")}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const auto ext = it->path().extension();
      if (it->is_regular_file() && ext != ".md" && ext != ".tsv") files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the message's content calls for, worked out apart from the plug-in.
struct Expected {
  bool test_message = false;  // an EICAR subject with the marker in a short text
  bool ascii_only = false;    // the analysed text has no byte above 0x7F
  bool cyrillic = false;      // the analysed text is written in Cyrillic
};

Expected Expect(const std::string& message) {
  Expected e;
  const std::string text = test_support::FirstTextPart(message);
  const host::HeaderLayout layout = host::ParseHeaderBlock(message);
  std::string subject;
  for (const host::HeaderEntry& h : layout.entries)
    if (subject.empty() && h.name.size() == 7 &&
        std::equal(h.name.begin(), h.name.end(), "Subject",
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      subject = host::FieldValue(std::string_view(message).substr(h.begin, h.end - h.begin));
  while (!subject.empty() && (subject.back() == ' ' || subject.back() == '\t')) subject.pop_back();
  e.test_message = (subject == "_EICAR_SPAM_" || subject == "_EICAR_PROBABLE_SPAM_" ||
                    subject == "_EICAR_HAM_") &&
                   text.size() <= 20 && text.find("_EICAR_") != std::string::npos;

  const std::string analysed = text.substr(0, kAnalysed);
  e.ascii_only = std::all_of(analysed.begin(), analysed.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  size_t cyrillic = 0, latin = 0;
  for (char16_t c : host::Utf8ToUtf16(analysed)) {
    if ((c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451) ++cyrillic;
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) ++latin;
  }
  e.cyrillic = cyrillic >= 40 && cyrillic >= 9 * latin;
  return e;
}

// The URLs the scripted engine reports for a message: a wrong finder would leave the corpus
// run without URLs to look up.
TEST(TextUrls, FindsAddressesAtWordStartsUpToTheirEnd) {
  struct Case {
    std::string text;
    std::vector<std::u16string> urls;
  };
  const Case cases[] = {
      {"See http://a.example/x?y=1, then HTTPS://B.example.",
       {u"http://a.example/x?y=1", u"HTTPS://B.example"}},
      {"<a href=\"ftp://c.example/f\">www.d.example/p</a>",
       {u"ftp://c.example/f", u"www.d.example/p"}},
      {"mailto:bob@example.org (ftps://e.example/)",
       {u"mailto:bob@example.org", u"ftps://e.example/"}},
      {"http://a.example/ again http://a.example/", {u"http://a.example/", u"http://a.example/"}},
      {"awww.example http:// nothing", {}},
      {"http://www.f.example/\xD0\x94", {u"http://www.f.example/\u0414"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(test_support::UrlsInText(c.text), c.urls);
  }
}

class Golden : public VerdictTest {};

TEST_F(Golden, EveryCorpusMessageCarriesTheEntriesItsContentCallsFor) {
  const std::vector<std::filesystem::path> files = Messages();
  ASSERT_GT(files.size(), 10u) << "no corpus: set AS_CORPUS_DIR to the shared corpus folder";

  static tFuncPtr callbacks[ts::kCallbackCount] = {};
  callbacks[ts::kCbMessage] = reinterpret_cast<tFuncPtr>(&OnReport);
  ASSERT_EQ(sys->RegisterClass(root, kListenerIid, kListenerPid, 0, 1, 0, callbacks,
                               ts::kCallbackCount, nullptr, 0, nullptr, 0, 0, 0),
            0);
  hOBJECT listener = nullptr;
  ASSERT_EQ(sys->CreateObjectQuick(root, &listener, kListenerIid, kListenerPid, 0), 0);
  ASSERT_EQ(sys->RegisterMessageHandler(listener, ot::antispam::kMsgReport, 1, task, 0, 0, 0, 0),
            0);
  User().CheckNonLatin = 1;
  User().NonLatinLevel = 50;
  User().NonLatinRating = 90;
  ASSERT_EQ(host.CallMethod(task, 0, static_cast<const cSerializable*>(settings.get())), 0);
  ASSERT_EQ(host.CallMethod(task, 3, ot::antispam::kTaskStateRunning), 0);
  test_support::EngineAnswer own;
  own.own_text = true;
  own.own_urls = true;
  service->SetDefaultAnswer(own);
  AddUrlServices();

  size_t cyrillic = 0, test_messages = 0, with_urls = 0, with_mailer = 0;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string bytes = Read(file);
    const Expected expected = Expect(bytes);
    {
      std::lock_guard lock(g_reports_mutex);
      g_reports.clear();
    }
    // Services of their own for each message, so that what they record is this message's.
    phishing.reset();
    tbul.reset();
    tbul = std::make_unique<host::ScriptedTbul>(host.Locator());
    phishing = std::make_unique<host::ScriptedMailSessionFactory>(host.Locator());
    hOBJECT message = nullptr;
    ASSERT_EQ(host::MessageStream::Create(host, root, bytes, &message), 0);
    sys->SetBool(message, *host.CustomPropertyId("MESSAGE_IS_INCOMING"), 1);
    sys->SetNumber(message, *host.CustomPropertyId("MAILER_PID"), 4242);
    cMCProcessParams params;
    sys->SendMsg(message, ot::antispam::kMsgCheckMessage, 1, message, &params, TS_MSG_RECORD);
    sys->CloseObject(message);

    std::vector<Entry> entries;
    {
      std::lock_guard lock(g_reports_mutex);
      ASSERT_EQ(g_reports.size(), 1u);
      entries = g_reports[0];
    }
    Outcome run;
    run.entries = entries;
    EXPECT_TRUE(run.Has(39, 0));  // the engine answered "not spam"
    EXPECT_TRUE(run.Has(38, 0));
    if (expected.test_message) {
      ++test_messages;
      EXPECT_TRUE(run.Has(13, 100) || run.Has(13, 60) || run.Has(13, 0));
      EXPECT_FALSE(run.HasKind(26));  // the test message settled the verdict
    } else {
      EXPECT_TRUE(run.Has(13, 0));
      if (expected.cyrillic) {
        ++cyrillic;
        EXPECT_TRUE(run.Has(26, 90));
      }
      if (expected.ascii_only) {
        EXPECT_TRUE(run.Has(26, 0));
      }
      EXPECT_TRUE(run.HasKind(26));
      // The reputation service knows no URL and the anti-phishing service finds nothing.
      EXPECT_TRUE(run.Has(44, 0));
      EXPECT_TRUE(run.Has(6, 0));

      const std::vector<std::string> looked_up = tbul->Lookups();
      for (const std::string& url : looked_up) {
        EXPECT_TRUE(url.starts_with("http://") || url.starts_with("https://") ||
                    url.starts_with("ftp://") || url.starts_with("ftps://"))
            << url;
        EXPECT_EQ(std::count(looked_up.begin(), looked_up.end(), url), 1) << url;
      }
      EXPECT_LE(looked_up.size(),
                test_support::UrlsInText(test_support::FirstTextPart(bytes)).size());
      if (!looked_up.empty()) ++with_urls;
      // One report per lookup, and the anti-phishing session got the same list.
      size_t reports = 0;
      for (const host::SentMessage& m : host.Messages())
        if (m.msg_class == ts::kMsgClassReportLookedUp) ++reports;
      EXPECT_EQ(reports, looked_up.size());
      const auto sessions = phishing->Sessions();
      ASSERT_EQ(sessions.size(), 1u);
      std::vector<std::string> handed;
      for (const auto& call : sessions.back().calls)
        if (call.op == host::ScriptedMailSessionFactory::Op::kAddUrl) handed.push_back(call.text);
      EXPECT_EQ(handed, looked_up);
      if (!sessions.back().info.first_mailer_address.empty()) ++with_mailer;
    }
    ASSERT_EQ(service->OpenSessions(), 0u);
    ASSERT_EQ(service->LiveObjects(), 0u);
    ASSERT_EQ(host.Broker().Outstanding("QIVFltService"), 0u);
    ASSERT_EQ(tbul->CheckerReferences() + tbul->ServiceReferences(), 0u);
    ASSERT_EQ(proxies->ProxyReferences() + proxies->FactoryReferences(), 0u);
    ASSERT_EQ(phishing->SessionReferences() + phishing->FactoryReferences(), 0u);
    host.ClearTraces();
    host.ClearMessages();
  }
  EXPECT_GE(test_messages, 2u);
  EXPECT_GE(cyrillic, 1u);
  // More than half of the corpus has URLs and names its first internet mailer.
  EXPECT_GE(with_urls, files.size() / 2);
  EXPECT_GE(with_mailer, files.size() / 2);
  ASSERT_EQ(host.CallMethod(task, 3, 0u), 0);
  sys->CloseObject(listener);
}

}  // namespace
}  // namespace verdict_test
