/*
 * Keeps a list of subscribers and passes update events to them, collecting one result from each.
 * Calls to subscribers run without mutex_ held, on a referenced copy of the list, so a handler may
 * subscribe or unsubscribe without deadlock. The Raise methods do the same work on a new thread
 * and answer through a future; the destructor joins those threads.
 */
#include "host/yra/updater.h"

#include <algorithm>

#include "sdk/tessel/result_codes.h"
#include "sdk/yra/base.h"

namespace host {

yra::result_t Updater::QueryInterface(yra::iid_t iid, void** object) {
  if (!object) return ts::errParameterInvalid;
  *object = nullptr;
  // Interface id 0 is accepted as well as the updater's own. No AddRef is needed on the way out,
  // since this object's count is a constant 1.
  if (iid != 0 && iid != yra::IID_UPDATER) return ts::errInterfaceNotSupported;
  *object = static_cast<updater::IUpdater*>(this);
  return ts::kOk;
}

yra::result_t Updater::Subscribe(updater::IUpdateEvents* events) {
  if (!events) return ts::errParameterInvalid;
  std::lock_guard lock(mutex_);
  // Refusing duplicates keeps one entry and one reference per subscriber, so a single Unsubscribe
  // removes it completely.
  if (std::find(subscribers_.begin(), subscribers_.end(), events) != subscribers_.end())
    return ts::errPlatformAlreadyExists;
  events->AddRef();
  subscribers_.push_back(events);
  return ts::kOk;
}

yra::result_t Updater::Unsubscribe(updater::IUpdateEvents* events) {
  updater::IUpdateEvents* gone = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(subscribers_.begin(), subscribers_.end(), events);
    if (it == subscribers_.end()) return ts::errNotFound;
    gone = *it;
    subscribers_.erase(it);
  }
  // Released after the lock is dropped: this may be the last reference, and a destructor calling
  // back into the updater would deadlock on mutex_.
  gone->Release();
  return ts::kOk;
}

// Each event is delivered with a reference held, so that a subscriber leaving meanwhile is
// still alive for the call.
std::vector<updater::IUpdateEvents*> Updater::Snapshot() const {
  std::lock_guard lock(mutex_);
  // References are taken under the lock, before Unsubscribe can drop the list's own.
  for (auto* s : subscribers_) s->AddRef();
  return subscribers_;
}

std::vector<yra::result_t> Updater::CheckInstalledComponent(const updater::UpdateInfo& info) {
  std::vector<yra::result_t> results;
  for (auto* s : Snapshot()) {
    results.push_back(s->CheckInstalledComponent(info));
    s->Release();
  }
  return results;
}

std::vector<yra::result_t> Updater::ComponentInstalled(const std::u16string& component) {
  std::vector<yra::result_t> results;
  for (auto* s : Snapshot()) {
    results.push_back(s->ComponentInstalled(component));
    s->Release();
  }
  return results;
}

std::future<Updater::Answers> Updater::RaiseCheckInstalledComponent(updater::UpdateInfo info) {
  // The subscriber list is read when the new thread runs, not now, so one that leaves before then
  // is not asked.
  return OnOwnThread([this, info = std::move(info)] { return CheckInstalledComponent(info); });
}

std::future<Updater::Answers> Updater::RaiseComponentInstalled(std::u16string component) {
  return OnOwnThread(
      [this, component = std::move(component)] { return ComponentInstalled(component); });
}

std::vector<Ref<updater::IUpdateEvents>> Updater::Subscribers() const {
  std::vector<Ref<updater::IUpdateEvents>> held;
  for (auto* s : Snapshot()) held.emplace_back(s);
  return held;
}

std::future<Updater::Answers> Updater::RaiseCheckInstalledComponent(
    updater::UpdateInfo info, std::vector<Ref<updater::IUpdateEvents>> to) {
  // std::function needs a copyable callable; sharing the vector lets copies of the lambda use the
  // same references.
  auto held = std::make_shared<std::vector<Ref<updater::IUpdateEvents>>>(std::move(to));
  return OnOwnThread([held, info = std::move(info)] {
    Answers answers;
    for (const auto& s : *held) answers.push_back(s->CheckInstalledComponent(info));
    return answers;
  });
}

std::future<Updater::Answers> Updater::RaiseComponentInstalled(
    std::u16string component, std::vector<Ref<updater::IUpdateEvents>> to) {
  auto held = std::make_shared<std::vector<Ref<updater::IUpdateEvents>>>(std::move(to));
  return OnOwnThread([held, component = std::move(component)] {
    Answers answers;
    for (const auto& s : *held) answers.push_back(s->ComponentInstalled(component));
    return answers;
  });
}

std::future<Updater::Answers> Updater::OnOwnThread(std::function<Answers()> event) {
  std::packaged_task<Answers()> task(std::move(event));
  // The future must be taken before the task is moved into its thread.
  std::future<Answers> answers = task.get_future();
  std::lock_guard lock(threads_mutex_);
  threads_.emplace_back(std::move(task));
  return answers;
}

size_t Updater::SubscriberCount() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

Updater::~Updater() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  // Joining comes before the releases below, because a running event may still read subscribers_.
  for (std::thread& t : threads) t.join();
  for (auto* s : subscribers_) s->Release();
}

}  // namespace host
