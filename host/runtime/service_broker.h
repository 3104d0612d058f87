// The host's service broker: what the task owner object answers to ObtainService and
// ReleaseService. In this host the root object is the owner of every task, so word 0 of the
// root's header points at the broker's method table.
//
// Services are host objects registered under their narrow name; the broker does not own them
// and each must outlive its registration. It counts the references it handed out per service,
// so that tests can see that every obtained service was given back.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "sdk/tessel/task_manager.h"

namespace host {

class ServiceBroker {
 public:
  ServiceBroker() = default;
  ServiceBroker(const ServiceBroker&) = delete;
  ServiceBroker& operator=(const ServiceBroker&) = delete;

  // The table the task owner object's header points at.
  static const tTaskManagerMethods* Methods();

  // A second registration under the same name replaces the first.
  void Register(const std::string& name, hOBJECT service);
  void Unregister(const std::string& name);

  // Fault injection. A refused service answers `code` to ObtainService and delivers nothing
  // (a non-negative code gives the "success without a service" answer). A missing one behaves
  // as if it had never been registered: errNotFound. Both stay until Restore.
  void Refuse(const std::string& name, tERROR code);
  void Hide(const std::string& name);
  void Restore(const std::string& name);

  tERROR Obtain(tDWORD reserved, hOBJECT requester, const char* name, hOBJECT* service,
                tDWORD options);
  tERROR Release(tDWORD reserved, hOBJECT service);

  // References handed out and not given back, for the service registered under `name`.
  size_t Outstanding(const std::string& name) const;
  // Every ObtainService call for `name`, successful or not.
  size_t ObtainCalls(const std::string& name) const;
  // The requester of the last ObtainService call for `name` (null before the first).
  hOBJECT LastRequester(const std::string& name) const;

 private:
  struct Entry {
    hOBJECT service = nullptr;
    bool hidden = false;
    bool refused = false;
    tERROR refusal = 0;
    size_t outstanding = 0;
    size_t obtain_calls = 0;
    hOBJECT last_requester = nullptr;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace host
