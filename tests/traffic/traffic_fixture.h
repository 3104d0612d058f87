// The plug-in loaded into a host whose traffic processor plays mail connections: the task runs
// under the root, a scripted engine rates every message, and a listener object sees each check
// request the traffic filters send to the task, while the message object is still open.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/yra/service_locator.h"
#include "host/yra/traffic_driver.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"
#include "plugin/records/antispam_settings.h"
#include "tests/support/plugin_fixture.h"

namespace traffic_test {

namespace tp = traffic_processing;

// What the engine answers, and a gate that holds a check inside the engine until opened.
struct EngineScript {
  std::atomic<double> rating{0.95};
  std::atomic<int> checks{0};

  void Hold();
  // Waits until a check is held at the gate.
  void WaitUntilHeld();
  void Open();
  void Pass();  // called by the engine on every check

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool held_ = false;
};

// One check request as the listener saw it.
struct SeenRequest {
  tDWORD msg_id;
  bool is_params_record;
  tDWORD iid, pid;  // of the message object
  tDWORD origin;
  tDWORD incoming, os_pid, mailer_pid, mailer_tid, check_only, protocol_type;
};

class TrafficTest : public frame_test::FrameTest {
 protected:
  TrafficTest();
  ~TrafficTest() override;
  void SetUp() override;
  // Closes the task if it is still open, then checks that nothing of the traffic is left:
  // no registration, no reference to a registry, no component object.
  void TearDown() override;

  // Default settings but for checking both directions, so that SMTP is registered too.
  const cAntispamSettings& BothDirections() const { return *both_directions_; }
  // Owner, task, settings, running.
  void StartTask() { StartTask(BothDirections()); }
  void StartTask(const cAntispamSettings& settings);
  // Owner, task, settings, not yet running.
  void CreateTask() { CreateTask(BothDirections()); }
  void CreateTask(const cAntispamSettings& settings);
  tERROR SetState(tDWORD state);
  tERROR SetSettings(const cAntispamSettings& settings);
  tERROR CloseTask();

  size_t Registrations(uint32_t protocol) {
    return host.Traffic().Registry(protocol).RegistrationCount();
  }
  std::vector<SeenRequest> Seen();
  std::vector<host::TraceLine> TracesAt(tDWORD level) const;
  static std::string Message();  // the bytes of the fixture message
  static bool Marked(const std::string& bytes);

  EngineScript engine;
  hOBJECT task = nullptr;

 private:
  static tERROR TS_CALL OnRequest(hOBJECT obj, tDWORD msg_class, tDWORD msg_id, hOBJECT sender,
                                  hOBJECT ctx, hOBJECT receive_point, void* buffer, tDWORD* size);
  antispam_impl::ScopedEngineFactoryOverride factory_;
  hOBJECT listener_ = nullptr;
  // Made once the root is there: the settings' default texts live in host memory.
  std::unique_ptr<cAntispamSettings> both_directions_;
  std::mutex seen_mutex_;
  std::vector<SeenRequest> seen_;
};

}  // namespace traffic_test
