// What a host does with the plug-in: load it, create the task under an owner, push settings,
// run it, and send it mail to check. A scripted engine rates the messages; a listener object
// keeps the reports the task sends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/components/message_stream.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/mc_process_params.h"
#include "tests/support/plugin_fixture.h"

namespace integration_test {

// A report as it was when the task sent it.
struct Report {
  int32_t verdict;
  int32_t reason;
  tDWORD is_training;
  double rating;
  std::u16string subject;
};

struct EngineScript {
  std::atomic<double> rating{0.0};
  std::atomic<int32_t> reason{0};
  std::vector<std::u16string> status_texts{u"Rated by the scripted engine"};
  std::atomic<int> checks{0};
  // Init refuses settings whose SpamLevelHigh is this value (0: it refuses none).
  std::atomic<tDWORD> refused_spam_level{0};
};

class IntegrationTest : public frame_test::FrameTest {
 protected:
  IntegrationTest();
  ~IntegrationTest() override;
  void SetUp() override;
  void TearDown() override;

  // Owner, task, settings, running.
  void StartTask(const cAntispamSettings& settings = cAntispamSettings());
  // A message stream over the bytes of a file in tests/fixtures, with the custom properties a
  // mail-client plug-in sets; closed at the end of the test.
  hOBJECT OpenMessage(const std::string& fixture, bool incoming = true, tDWORD check_only = 0);
  static std::string Fixture(const std::string& name);
  // Sends a check request from a mail-client plug-in of source kind `kind` (1..5) on `message`.
  tERROR Check(hOBJECT message, cMCProcessParams& params, tDWORD kind = 1);
  std::vector<Report> Reports();

  EngineScript script;
  hOBJECT task = nullptr;

 private:
  static tERROR TS_CALL OnReport(hOBJECT obj, tDWORD msg_class, tDWORD msg_id, hOBJECT sender,
                                 hOBJECT ctx, hOBJECT receive_point, void* buffer, tDWORD* size);
  antispam_impl::ScopedEngineFactoryOverride factory_;
  hOBJECT listener_ = nullptr;
  std::vector<hOBJECT> messages_;
  std::mutex reports_mutex_;
  std::vector<Report> reports_;
};

// The message with the lines of the named headers taken out (line ends kept as they are).
std::string WithoutHeaders(const std::string& message, const std::vector<std::string>& names);
// The value of the first header line of that name, or nullopt.
std::optional<std::string> HeaderValue(const std::string& message, const std::string& name);

}  // namespace integration_test
