// The engine service under the real plug-in: the host with its broker, the service installed
// for a data folder of the test's own, and a running task under the host's root, so that a
// check goes task -> filter object -> CZTAntispamFilter -> QIVFltService. The rule base is
// compiled once per test program and loaded by each test's engine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugin/records/antispam_settings.h"
#include "plugin/records/bw_list.h"
#include "services/engine/service/engine_service.h"
#include "tests/support/plugin_fixture.h"

namespace engine_service_test {

// One verdict entry of a report.
struct Entry {
  int32_t kind;
  int32_t value;
  std::string detail;  // UTF-8
};

// What became of one check.
struct Outcome {
  bool reported = false;
  int32_t verdict = -1;  // the report's: 2 spam, 1 probable spam, 0 not spam
  int32_t reason = 0;
  std::vector<Entry> entries;
  std::vector<std::string> status;  // the X-QIVFlt-Status lines written, unfolded

  bool Has(int32_t kind, int32_t value) const;
  bool HasKind(int32_t kind) const;
  // Some status line holds `text`.
  bool Says(std::string_view text) const;
  std::string Status() const;  // every status line, for failure messages
};

// A message of the tests' own, the lines ending in CR LF: the header fields given (each
// "Name: value"), the usual ones the test does not give, and the body.
std::string Mail(const std::vector<std::string>& fields, const std::string& body);
// An everyday letter between colleagues that no rule fires on.
std::string PlainLetter();

class EngineServiceTest : public frame_test::FrameTest {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The settings entry of the user the checks run for ("Default", the user the mail client's
  // process runs as).
  cAsBwList& User();
  // Starts the task with `settings`; a test that changes them does so before.
  void StartTask();
  Outcome Check(const std::string& message);
  // The engine's own learning, as spamflt's training does it: through the service's slot.
  tERROR Learn(const std::string& message, bool spam);
  tERROR Unlearn(const std::string& message);
  // The local database through the task's local-base requests.
  tERROR Ban(const std::string& message, tQWORD& id);
  tERROR Unban(tQWORD id);
  // The updater's notice of a new anti-spam component: the task has the bases compiled.
  int32_t CompileBases();
  hOBJECT NewMessage(const std::string& bytes);

  static std::filesystem::path Bases() { return AS_SOURCE_DIR "/bases"; }
  // A folder removed after the test.
  std::filesystem::path Scratch(const std::string& name);
  // Installs the service again on `bases` (the data folder stays).
  void Reinstall(const std::filesystem::path& bases);

  std::shared_ptr<cAntispamSettings> settings = std::make_shared<cAntispamSettings>();
  std::filesystem::path data;
  std::unique_ptr<engine::service::EngineService> service;
  hOBJECT task = nullptr;

 private:
  static tERROR TS_CALL OnReport(hOBJECT, tDWORD msg_class, tDWORD, hOBJECT, hOBJECT, hOBJECT,
                                 void* buffer, tDWORD* size);
  friend class CompiledBase;
  static std::filesystem::path compiled_;  // the rule base compiled for the program
  std::filesystem::path scratch_;
  hOBJECT listener_ = nullptr;
  std::vector<hOBJECT> messages_;
};

}  // namespace engine_service_test
