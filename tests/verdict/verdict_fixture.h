// The verdict engine through the real host: a task under the host's root (the task owner and
// service broker), the scripted engine service registered there, and a CZTAntispamFilter
// initialised with the test's settings under the task, as the filter object makes it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/yra/proxy_factory.h"
#include "host/yra/scripted_mail_session.h"
#include "host/yra/scripted_tbul.h"
#include "host/yra/service_locator.h"
#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "plugin/legacy/Mail/Filters/Antispam/check_context.h"
#include "plugin/mailtext/content_dumper.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/bw_list.h"
#include "tests/support/logged_report.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/scripted_engine_service.h"

namespace verdict_test {

struct Entry {
  int32_t kind;
  int32_t value;
  std::u16string detail;
  friend bool operator==(const Entry&, const Entry&) = default;
};
void PrintTo(const Entry& e, std::ostream* os);

// What one Process of the engine left behind.
struct Outcome {
  tERROR code = 0;
  double rate = 0.0;
  int32_t level = 0;
  double rating = 0.0;
  int32_t reason = 0;
  std::vector<Entry> entries;
  std::vector<std::u16string> status_texts;
  std::string snippet;
  // UrlsLookedUp and UrlsFound of the statistics' TbulUrlStats and PhishingUrlStats.
  std::pair<tDWORD, tDWORD> tbul_urls, phishing_urls;
  bool Has(int32_t kind, int32_t value) const;
  bool HasKind(int32_t kind) const;
};

std::vector<Entry> EntriesOf(const cAntispamStatisticsEx& statistics);

class VerdictTest;

// A check context of its own, for calling one check directly: the test's settings and their
// "Default" user, thresholds 0.6 and 0.9, a fresh result and statistics, every mask bit set
// and a dumper that is off.
struct StandaloneContext {
  StandaloneContext(VerdictTest& test, hOBJECT message);
  as::HostString user_name;
  double spam_threshold = 0.9, probable_threshold = 0.6;
  antispam_impl::CheckResult result;
  cAntispamStatisticsEx statistics;
  tDWORD mask = antispam_impl::kCheckMaskAll;
  antispam_impl::CContentDumper dumper;
  antispam_impl::CheckContext context;
};

class VerdictTest : public frame_test::FrameTest {
  friend struct StandaloneContext;

 protected:
  void SetUp() override;
  void TearDown() override;

  // The settings entry of `user` in `settings`, made when missing.
  static cAsBwList& UserOf(cAntispamSettings& settings, const std::u16string& user = u"Default");
  cAsBwList& User(const std::u16string& name = u"Default") { return UserOf(*settings, name); }
  // A new engine initialised with `settings` under the task; the one before goes away.
  void MakeEngine();
  hOBJECT NewMessage(const std::string& bytes = kMessage);
  static std::string Fixture(const std::string& name);
  // `prepare` fills the per-message statistics before the check.
  Outcome Check(hOBJECT message, const std::u16string& user_name = {},
                const std::function<void(cAntispamStatisticsEx&)>& prepare = {});
  // CheckBody alone, without what Process does around it (totals, training, reason).
  Outcome CheckBody(hOBJECT message);
  // The URL reputation service, the proxy factory and the anti-phishing service, registered in
  // the host's service locator until the test ends; the host's clock stands still at
  // test_support::kHostTime from now on.
  void AddUrlServices();
  // The URL reports in the host's message log, in the order sent.
  std::vector<test_support::LoggedReport> Reports() const;
  bool Traced(const std::string& text, tDWORD level = 0) const;
  // Lines at `level` (all levels when 0) in the order traced.
  std::vector<std::string> Lines(tDWORD level = 0) const;

  static constexpr char kMessage[] =
      "From: Alice <alice@example.com>\r\n"
      "To: Bob <bob@example.org>\r\n"
      "Cc: carol@example.net\r\n"
      "Subject: Lunch on Friday\r\n"
      "\r\n"
      "Shall we meet at noon?\r\n";

  std::shared_ptr<cAntispamSettings> settings = std::make_shared<cAntispamSettings>();
  std::unique_ptr<test_support::ScriptedEngineService> service;
  std::unique_ptr<antispam_impl::CZTAntispamFilter> engine;
  std::unique_ptr<host::ScriptedTbul> tbul;
  std::unique_ptr<host::ProxyFactory> proxies;
  std::unique_ptr<host::ScriptedMailSessionFactory> phishing;
  hOBJECT task = nullptr;

 private:
  std::vector<hOBJECT> messages_;
  bool body_only_ = false;
};

}  // namespace verdict_test
