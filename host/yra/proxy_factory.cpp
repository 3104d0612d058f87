/*
 * Makes stream proxies over host data streams and records the requests for them. The factory
 * enters itself in the service locator for its lifetime, so the locator must outlive it. Failures
 * and empty answers can be set up per content value. Settings, request log and reference totals
 * sit in a state object shared with the proxies, because a proxy may outlive the factory.
 */
#include "host/yra/proxy_factory.h"

#include <mutex>

#include "host/runtime/host.h"
#include "host/yra/io.h"
#include "host/yra/service_locator.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/io.h"
#include "sdk/tessel/result_codes.h"

namespace host {

struct ProxyFactory::State {
  mutable std::mutex mutex;
  std::map<uint32_t, yra::result_t> failures;
  std::set<uint32_t> nothing;
  std::vector<Request> requests;
  uint32_t factory_refs = 0;
  uint32_t proxy_refs = 0;
};

namespace {

// Forwards reading to the base class and adds counting: each reference is counted in the proxy
// itself and in the shared total, both under the state's mutex.
class StreamProxy final : public HostObjectIO {
 public:
  StreamProxy(std::shared_ptr<ProxyFactory::State> state, hOBJECT object)
      : HostObjectIO(object, ts::MethodsOf<tIOMethods>(object)), state_(std::move(state)) {}

  uint32_t AddRef() override {
    std::lock_guard lock(state_->mutex);
    ++state_->proxy_refs;
    return ++refs_;
  }
  uint32_t Release() override {
    uint32_t left = 0;
    {
      // The inner scope ends the lock before the delete, because destroying the last proxy can
      // destroy the state and the mutex with it.
      std::lock_guard lock(state_->mutex);
      --state_->proxy_refs;
      left = --refs_;
    }
    if (left == 0) delete this;
    return left;
  }

 private:
  ~StreamProxy() = default;
  std::shared_ptr<ProxyFactory::State> state_;
  uint32_t refs_ = 0;  // guarded by the state's mutex
};

}  // namespace

ProxyFactory::ProxyFactory(ServiceLocator& locator)
    : locator_(locator), state_(std::make_shared<State>()) {
  locator_.Register(yra::IID_PROXY_FACTORY, this);
}

ProxyFactory::~ProxyFactory() {
  locator_.Unregister(yra::IID_PROXY_FACTORY);
}

uint32_t ProxyFactory::AddRef() {
  std::lock_guard lock(state_->mutex);
  return ++state_->factory_refs;
}

uint32_t ProxyFactory::Release() {
  std::lock_guard lock(state_->mutex);
  return --state_->factory_refs;  // the test owns the factory; references are only counted
}

yra::result_t ProxyFactory::CreateYraProxy(uint32_t host_iid, hOBJECT object, uint32_t content,
                                           yra::IIO** proxy) {
  if (!proxy) return ts::errParameterInvalid;
  *proxy = nullptr;
  yra::result_t result = ts::kOk;
  bool give_nothing = false;
  {
    // Settings are read under the lock, which is then dropped: the host is called next, and AddRef
    // on the new proxy takes the same mutex.
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->failures.find(content); it != state_->failures.end()) result = it->second;
    give_nothing = state_->nothing.count(content) != 0;
  }
  Host* host = Host::Current();
  // An injected failure comes before the argument checks and is answered even for a bad object.
  if (ts::Succeeded(result)) {
    // The object must be known to the host before its header is read for the interface id in the
    // next condition.
    if (!object || !host || !host->IsObject(object))
      result = ts::errParameterInvalid;
    else if (host_iid != yra::kProxyOfDataStream || !host->ImplOf(object) ||
             object->sys->GetNumber(object, ts::pgINTERFACE_ID) != ts::IID_IO)
      result = ts::errObjectBadType;
  }
  // With give_nothing set, a valid request returns its success code and a null proxy.
  if (ts::Succeeded(result) && !give_nothing) {
    auto* made = new StreamProxy(state_, object);
    // A proxy starts with zero references, so this one is the caller's, and its Release deletes
    // the proxy if no others were taken.
    made->AddRef();
    *proxy = made;
  }
  std::lock_guard lock(state_->mutex);
  // Failed requests are recorded too, with the result they got; a call with a null proxy pointer
  // returns earlier and is not.
  state_->requests.push_back({host_iid, object, content, result});
  return result;
}

void ProxyFactory::Fail(uint32_t content, yra::result_t code) {
  std::lock_guard lock(state_->mutex);
  // Code 0 removes the setting for this content value; others keep theirs.
  if (code)
    state_->failures[content] = code;
  else
    state_->failures.erase(content);
}

void ProxyFactory::GiveNothing(uint32_t content, bool nothing) {
  std::lock_guard lock(state_->mutex);
  if (nothing)
    state_->nothing.insert(content);
  else
    state_->nothing.erase(content);
}

std::vector<ProxyFactory::Request> ProxyFactory::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

uint32_t ProxyFactory::FactoryReferences() const {
  std::lock_guard lock(state_->mutex);
  return state_->factory_refs;
}

uint32_t ProxyFactory::ProxyReferences() const {
  std::lock_guard lock(state_->mutex);
  return state_->proxy_refs;
}

}  // namespace host
