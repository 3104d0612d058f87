// The whole check path with the embedded URL-reputation and anti-phishing services: a running
// task under the host's root, which makes the real filter and engine, the scripted engine
// service answering "not spam" with each message's own text and URLs, and the services over our
// shipped bases and a data folder holding a user's list. Messages are sent to the task as a
// mail-client plug-in sends them; a listener keeps the task's reports.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/records/antispam_settings.h"
#include "services/embedded/embedded_services.h"
#include "tests/support/logged_report.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/scripted_engine_service.h"

namespace embedded_test {

// The host the data folder's own malicious list names.
constexpr char kUserListedHost[] = "updates.example.com";
constexpr tDWORD kMailerPid = 4242;

struct Entry {
  int32_t kind;
  int32_t value;
  friend bool operator==(const Entry&, const Entry&) = default;
};
void PrintTo(const Entry& e, std::ostream* os);

// The bytes of tests/fixtures/embedded_services/<name>.
std::string Fixture(const std::string& name);

// The task's report of one check.
struct Report {
  int32_t verdict = -1;
  int32_t reason = 0;
  double rating = 0.0;
  std::vector<Entry> entries;
  bool Has(Entry entry) const;
  bool HasKind(int32_t kind) const;
};

class EmbeddedPathTest : public frame_test::FrameTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A running task with `settings`; the one before is closed.
  void StartTask(const cAntispamSettings& settings);
  // Sends the fixture tests/fixtures/embedded_services/<name> to the task; its report, and the
  // host's message log and traces of this check alone.
  Report Check(const std::string& name);
  // The URL reports of the last check in the host's message log, in the order sent.
  std::vector<test_support::LoggedReport> UrlReports() const;
  bool Traced(const std::string& text) const;

  std::filesystem::path data_dir;
  std::unique_ptr<test_support::ScriptedEngineService> service;
  std::unique_ptr<embedded::EmbeddedServices> services;
  hOBJECT task = nullptr;

 private:
  static tERROR TS_CALL OnReport(hOBJECT obj, tDWORD msg_class, tDWORD msg_id, hOBJECT sender,
                                 hOBJECT ctx, hOBJECT receive_point, void* buffer, tDWORD* size);
  hOBJECT listener_ = nullptr;
  std::vector<hOBJECT> messages_;
  std::mutex reports_mutex_;
  std::vector<Report> reports_;
};

}  // namespace embedded_test
