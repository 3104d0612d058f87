// The task's subscription to the updater: an events object that passes the updater's calls for
// the anti-spam component on to the task, for as long as the task is there.
#pragma once

#include <atomic>

#include "plugin/frame/internal/helpers/sync/locked_object/access_impl.h"
#include "plugin/task/update_events_sink.h"
#include "sdk/yra/updater.h"

namespace ot::antispam {

class UpdateEvents final : public updater::IUpdateEvents {
 public:
  static constexpr const char16_t* kComponent = u"DEV5";

  UpdateEvents(yra::IServiceLocator* locator, IUpdateEventsSink* sink);

  uint32_t AddRef() override;
  uint32_t Release() override;  // deletes the object at 0
  yra::result_t QueryInterface(yra::iid_t iid, void** object) override;
  yra::result_t Reserved() override { return 0; }
  yra::result_t CheckInstalledComponent(const updater::UpdateInfo& info) override;
  yra::result_t ComponentInstalled(const std::u16string& component) override;

  // Cuts the link to the task; waits for an event already inside the task to finish.
  void ReleaseSink() { sink_.Release(); }

 private:
  virtual ~UpdateEvents() = default;
  yra::IServiceLocator* locator_;
  std::atomic<uint32_t> references_{0};
  as::AccessImpl<IUpdateEventsSink> sink_;
};

// Subscribes `sink` to the updater found through the root's service locator. On success
// *updater and *events hold one reference each; answers 0x80000060 (traced) on failure.
tERROR SubscribeToUpdater(hOBJECT task, IUpdateEventsSink* sink, updater::IUpdater** updater,
                          UpdateEvents** events);
// Unsubscribes, cuts the events object from the task and drops both references.
void UnsubscribeFromUpdater(updater::IUpdater*& updater, UpdateEvents*& events);

}  // namespace ot::antispam
