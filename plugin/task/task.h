// The anti-spam task: the object of the registered class Task. The host creates it, sets its
// owner, pushes settings, changes its state and reads its statistics.
#pragma once

#include "plugin/frame/host_object.h"
#include "plugin/task/update_events_sink.h"

class cSerializable;

namespace ot::antispam {

// Task states as the host sees them.
constexpr tDWORD kTaskStateInitial = 0;
constexpr tDWORD kTaskStateRunning = 0x00300031;
constexpr tDWORD kTaskStatePaused = 0x00100062;
constexpr tDWORD kTaskStateStopped = 0x00000094;
constexpr tDWORD kTaskStateFailed = 0x004000F0;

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

  // Members the host reaches through the property table.
  tDWORD state_ = kTaskStateInitial;
  hOBJECT owner_ = nullptr;
  tDWORD reserved_word_ = 0;
};

}  // namespace ot::antispam
