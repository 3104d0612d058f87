// The anti-spam task: the object of the registered class Task. The host creates it, sets its
// owner, pushes settings, changes its state and reads its statistics; while it runs, mail to
// check, training requests and local-database requests reach it as host messages.
//
// Thread safety: host methods, message callbacks and updater events may arrive on different
// threads. The task lock orders the settings and the settings-set flag; state and settings
// changes are taken one at a time; closing waits for the message callbacks in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/frame/host_object.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/task/filter_manager.h"
#include "plugin/task/shared_object_holder.h"
#include "plugin/task/update_events.h"
#include "plugin/task/update_events_sink.h"

namespace tessel_adapter {
class MailProtocollers;
}

namespace ot::antispam {

// Task states as the host sees them; a requested state is one of these values.
constexpr tDWORD kTaskStateInitial = 0;
constexpr tDWORD kTaskStateRunning = 0x00300031;
constexpr tDWORD kTaskStatePaused = 0x00100062;
constexpr tDWORD kTaskStateStopped = 0x00000094;
constexpr tDWORD kTaskStateFailed = 0x004000F0;

// Host message classes the task subscribes to, handles or sends.
constexpr tDWORD kMsgCheckMessage = 0x0FE9FB5A;
constexpr tDWORD kMsgCheckTrafficMessage = 0x7B85CEF0;
constexpr tDWORD kMsgTrainMessage = 0x7C47BD9D;
constexpr tDWORD kMsgTaskStateChanged = 0xE135BA3E;
constexpr tDWORD kMsgLocalDbRequest = 0x63ACA78D;
constexpr tDWORD kMsgAskPlugin = 0x28C7EE3A;
constexpr tDWORD kMsgReport = 0x3E006BBE;
constexpr tDWORD kMsgLocalDbReport = 0x19D22746;

class CTask : public as::cObjectImpl, public IUpdateEventsSink {
 public:
  explicit CTask(const tObjectHeader& header);
  ~CTask() override;

  // The Task method table, in this order.
  virtual tERROR SetSettings(const cSerializable* settings);
  virtual tERROR GetSettings(cSerializable* settings);
  virtual tERROR Reserved3();
  virtual tERROR SetState(tDWORD state);
  virtual tERROR GetStatistics(cSerializable* statistics);

  yra::result_t CheckInstalledComponent() override;
  yra::result_t ComponentInstalled() override;

  // Internal callbacks.
  tERROR OnInitDone();
  tERROR OnClosing();
  tERROR OnMessage(tDWORD msg_class, tDWORD msg_id, hOBJECT sender, hOBJECT ctx, void* buffer,
                   tDWORD* size);

  CFilterManager* filter_manager() { return manager_.get(); }

  // The state is read by message callbacks on any thread while a state change writes it; the
  // member stays a plain word because the host reads it through the property table.
  tDWORD state() const { return std::atomic_ref(const_cast<tDWORD&>(state_)).load(); }
  void set_state(tDWORD state) { std::atomic_ref(state_).store(state); }

  // Members the host reaches through the property table; they come first after the sink.
  tDWORD state_ = kTaskStateInitial;
  hOBJECT owner_ = nullptr;
  tDWORD reserved_word_ = 0;

 private:
  // The three settings that decide which messages are checked.
  struct MessageSwitches {
    tDWORD check_traffic;
    tDWORD check_external;
    tDWORD incoming_only;
  };
  MessageSwitches ReadSwitches();
  tERROR RegisterHandlers();
  void UnregisterHandlers();
  void CreateProtocollers(bool incoming_only);
  void DestroyProtocollers();
  tERROR CompileBases();
  // Does the work of a state change and decides the state it ends in (`next`), which the
  // caller then publishes.
  tERROR ChangeState(tDWORD requested, tDWORD previous, tDWORD& next);
  // False once closing has begun; otherwise the callback counts as in flight until
  // LeaveCallback.
  bool EnterCallback();
  void LeaveCallback();
  void WaitForCallbacks();

  tERROR OnCheckRequest(tDWORD msg_id, hOBJECT sender, hOBJECT message, void* buffer, tDWORD* size);
  tERROR OnTrainRequest(hOBJECT message, void* buffer, tDWORD* size);
  tERROR OnLocalDbRequest(hOBJECT message, void* buffer, tDWORD* size);

  // Orders state and settings changes against each other. Not the task lock, which message
  // callbacks take to read the switches; recursive, because a settings change restarts the
  // task and state listeners may call back.
  std::recursive_mutex change_mutex_;
  // The threads inside a message callback now (one entry per call), and whether closing has
  // begun.
  std::mutex callbacks_mutex_;
  std::condition_variable callbacks_left_;
  std::vector<std::thread::id> callbacks_;
  bool closing_ = false;
  cAntispamSettings settings_;
  std::mutex statistics_mutex_;  // two readers of the statistics must not write it at once
  cAntispamStatistics statistics_;
  hOBJECT task_lock_ = nullptr;
  std::unique_ptr<CFilterManager> manager_;
  updater::IUpdater* updater_ = nullptr;
  UpdateEvents* update_events_ = nullptr;
  std::shared_ptr<tessel_adapter::TesselSharedObjectHolder> task_reference_;
  std::unique_ptr<tessel_adapter::MailProtocollers> protocollers_;
  bool settings_set_ = false;
};

}  // namespace ot::antispam
