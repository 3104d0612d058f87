// The updater service of the Yra runtime (interface 0xF0B820EC): keeps its subscribers and,
// when told that a component was installed, asks each of them in turn.
#pragma once

#include <mutex>
#include <vector>

#include "sdk/yra/updater.h"

namespace host {

class Updater final : public updater::IUpdater {
 public:
  uint32_t AddRef() override { return 1; }  // owned by the host
  uint32_t Release() override { return 1; }
  yra::result_t QueryInterface(yra::iid_t iid, void** object) override;
  // Holds one reference to each subscriber until it unsubscribes.
  yra::result_t Subscribe(updater::IUpdateEvents* events) override;
  yra::result_t Unsubscribe(updater::IUpdateEvents* events) override;

  // What an installation of `info` answers, one result per subscriber in subscription order.
  std::vector<yra::result_t> CheckInstalledComponent(const updater::UpdateInfo& info);
  std::vector<yra::result_t> ComponentInstalled(const std::u16string& component);
  size_t SubscriberCount() const;

  ~Updater();

 private:
  std::vector<updater::IUpdateEvents*> Snapshot() const;
  mutable std::mutex mutex_;
  std::vector<updater::IUpdateEvents*> subscribers_;
};

}  // namespace host
