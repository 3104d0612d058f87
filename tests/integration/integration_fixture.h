// What a host does with the plug-in: load it, create the task under an owner, push settings,
// run it, and send it mail to check, to train on or to ban. A scripted engine rates the
// messages and notes its trainings, or the build's engine works with the scripted engine
// service; a listener object keeps the reports the task sends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/components/message_stream.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/records/requests.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/scripted_engine_service.h"

namespace integration_test {

// A report as it was when the task sent it.
struct Report {
  int32_t verdict;
  int32_t reason;
  tDWORD is_training;
  double rating;
  std::u16string subject;
};

// A local-database report as it was when the task sent it.
struct LocalDbReport {
  tDWORD pid;
  std::u16string user, name, from, subject, info;
  std::string mime;
  tQWORD id;
  tDWORD request;
};

struct EngineScript {
  std::atomic<double> rating{0.0};
  std::atomic<int32_t> reason{0};
  std::vector<std::u16string> status_texts{u"Rated by the scripted engine"};
  std::atomic<int> checks{0};
  // Init refuses settings whose SpamLevelHigh is this value (0: it refuses none).
  std::atomic<tDWORD> refused_spam_level{0};
  std::atomic<int> made{0};
  // The actions Train was called with, in order.
  std::mutex mutex;
  std::vector<int32_t> trained;
  // The build's verdict engine in place of the scripted one (UseRealEngine).
  std::atomic<bool> real_engine{false};

  std::vector<int32_t> Trained() {
    std::lock_guard lock(mutex);
    return trained;
  }
};

class IntegrationTest : public frame_test::FrameTest {
 protected:
  IntegrationTest();
  ~IntegrationTest() override;
  void SetUp() override;
  void TearDown() override;

  // Owner, task, settings, running.
  void StartTask(const cAntispamSettings& settings = cAntispamSettings());
  // Closes the task, so that a test can start another; the engine service goes with it.
  void StopTask();
  // The build's verdict engine from now on, with the scripted engine service; before
  // StartTask.
  void UseRealEngine();
  // Sends a training request with `action` on `message` (may be null); the result goes into
  // `report`.
  tERROR Train(hOBJECT message, int32_t action, cAntispamStatisticsEx& report);
  // The task's filter object, made when there is none.
  CAntispamFilter& Filter();
  // Sends a local-database request on `message` (may be null).
  tERROR LocalDbRequest(hOBJECT message, cAntispamLocalDbRequest& request);
  std::vector<LocalDbReport> LocalDbReports();
  // The messages sent on `object` of class `msg_class`.
  size_t MessagesSent(hOBJECT object, tDWORD msg_class) const;
  // A message stream over the bytes of a file in tests/fixtures, with the custom properties a
  // mail-client plug-in sets; closed at the end of the test.
  hOBJECT OpenMessage(const std::string& fixture, bool incoming = true, tDWORD check_only = 0);
  static std::string Fixture(const std::string& name);
  // Sends a check request from a mail-client plug-in of source kind `kind` (1..5) on `message`.
  tERROR Check(hOBJECT message, cMCProcessParams& params, tDWORD kind = 1);
  std::vector<Report> Reports();

  EngineScript script;
  hOBJECT task = nullptr;
  std::unique_ptr<test_support::ScriptedEngineService> service;

 private:
  static tERROR TS_CALL OnReport(hOBJECT obj, tDWORD msg_class, tDWORD msg_id, hOBJECT sender,
                                 hOBJECT ctx, hOBJECT receive_point, void* buffer, tDWORD* size);
  antispam_impl::ScopedEngineFactoryOverride factory_;
  hOBJECT listener_ = nullptr;
  std::vector<hOBJECT> messages_;
  std::mutex reports_mutex_;
  std::vector<Report> reports_;
  std::vector<LocalDbReport> local_db_reports_;
};

// The message with the lines of the named headers taken out (line ends kept as they are).
std::string WithoutHeaders(const std::string& message, const std::vector<std::string>& names);
// The value of the first header line of that name, or nullopt.
std::optional<std::string> HeaderValue(const std::string& message, const std::string& name);

}  // namespace integration_test
