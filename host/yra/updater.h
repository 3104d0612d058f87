// The updater service of the Yra runtime (interface 0xF0B820EC): keeps its subscribers and,
// when told that a component was installed, asks each of them in turn, on the caller's thread
// or on a thread of its own.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "host/yra/io.h"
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
  // The same, raised on a new thread of the updater, as the real updater raises them while
  // the host's threads go on; the future holds the answers.
  using Answers = std::vector<yra::result_t>;
  std::future<Answers> RaiseCheckInstalledComponent(updater::UpdateInfo info);
  std::future<Answers> RaiseComponentInstalled(std::u16string component);
  // The subscribers now, each with a reference for the caller. An event raised to them later
  // is one that was already on its way when they unsubscribed.
  std::vector<Ref<updater::IUpdateEvents>> Subscribers() const;
  std::future<Answers> RaiseCheckInstalledComponent(updater::UpdateInfo info,
                                                    std::vector<Ref<updater::IUpdateEvents>> to);
  std::future<Answers> RaiseComponentInstalled(std::u16string component,
                                               std::vector<Ref<updater::IUpdateEvents>> to);
  size_t SubscriberCount() const;

  ~Updater();  // waits for the events still on their way

 private:
  std::vector<updater::IUpdateEvents*> Snapshot() const;
  std::future<Answers> OnOwnThread(std::function<Answers()> event);
  mutable std::mutex mutex_;
  std::vector<updater::IUpdateEvents*> subscribers_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace host
