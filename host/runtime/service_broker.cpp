/*
 * Answers requests for services by name: the two free functions fill the method table and forward
 * to the broker of the current host. One map entry per name holds the service pointer, the fault
 * switches and the counters, all under a single mutex. Entries are created on first use by
 * whichever call comes first and are not erased, so a name can be refused or counted before a
 * service is registered, and its counts stay readable after Unregister.
 */
#include "host/runtime/service_broker.h"

#include "host/runtime/host.h"
#include "sdk/tessel/result_codes.h"

namespace host {
namespace {

tERROR TS_CALL ObtainService(hOBJECT, tDWORD reserved, hOBJECT requester, const char* name,
                             hOBJECT* service, tDWORD options) {
  return Host::Current()->Broker().Obtain(reserved, requester, name, service, options);
}

tERROR TS_CALL ReleaseService(hOBJECT, tDWORD reserved, hOBJECT service) {
  return Host::Current()->Broker().Release(reserved, service);
}

constexpr tTaskManagerMethods kMethods = {&ObtainService, &ReleaseService};

}  // namespace

const tTaskManagerMethods* ServiceBroker::Methods() {
  return &kMethods;
}

void ServiceBroker::Register(const std::string& name, hOBJECT service) {
  std::lock_guard lock(mutex_);
  entries_[name].service = service;
}

void ServiceBroker::Unregister(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Clears the pointer and keeps the entry with its counts and fault switches. Release matches by
  // pointer, so references still out have to come back before this call.
  auto it = entries_.find(name);
  if (it != entries_.end()) it->second.service = nullptr;
}

void ServiceBroker::Refuse(const std::string& name, tERROR code) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[name];
  e.refused = true;
  e.refusal = code;
}

void ServiceBroker::Hide(const std::string& name) {
  std::lock_guard lock(mutex_);
  entries_[name].hidden = true;
}

void ServiceBroker::Restore(const std::string& name) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[name];
  e.hidden = false;
  e.refused = false;
  e.refusal = 0;
}

tERROR ServiceBroker::Obtain(tDWORD reserved, hOBJECT requester, const char* name, hOBJECT* service,
                             tDWORD) {
  if (!service) return ts::errParameterInvalid;
  *service = nullptr;
  if (reserved != 0 || !name) return ts::errParameterInvalid;
  std::lock_guard lock(mutex_);
  // Indexing creates an entry for an unknown name, so failed requests are counted too.
  Entry& e = entries_[name];
  ++e.obtain_calls;
  e.last_requester = requester;
  // Hiding wins over refusing, and a refusal needs a registered service. Neither path touches the
  // outstanding count.
  if (e.hidden || !e.service) return ts::errNotFound;
  if (e.refused) return e.refusal;
  ++e.outstanding;
  *service = e.service;
  return ts::kOk;
}

tERROR ServiceBroker::Release(tDWORD reserved, hOBJECT service) {
  if (reserved != 0 || !service) return ts::errParameterInvalid;
  std::lock_guard lock(mutex_);
  // The call carries no name. If one object is registered as "a" and "b", the first in name order
  // with references out is decremented.
  for (auto& [name, e] : entries_) {
    if (e.service == service && e.outstanding > 0) {
      --e.outstanding;
      return ts::kOk;
    }
  }
  return ts::errParameterInvalid;
}

size_t ServiceBroker::Outstanding(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  return it == entries_.end() ? 0 : it->second.outstanding;
}

size_t ServiceBroker::ObtainCalls(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  return it == entries_.end() ? 0 : it->second.obtain_calls;
}

hOBJECT ServiceBroker::LastRequester(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.last_requester;
}

}  // namespace host
