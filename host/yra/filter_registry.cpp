/*
 * Keeps one protocol's filter factories in registration order and picks those that serve a new
 * connection. Users reach Register and Unregister through the registrar object, which forwards to
 * the registry that owns it. Each registration holds one factory reference, given back by
 * Unregister or by the destructor. Changes go to a log shared between registries, while the
 * references users take on the registry and registrar are counted without ending either object's
 * life.
 */
#include "host/yra/filter_registry.h"

#include <algorithm>

#include "sdk/tessel/result_codes.h"

namespace host {

void RegistrationLog::Add(const RegistrationEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<RegistrationEvent> RegistrationLog::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void RegistrationLog::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// Stateless front for the private Register and Unregister. Its reference count lives in the
// registry, which alone deletes it, so a count of zero frees nothing here.
class FilterRegistry::Registrar final : public traffic_processing::IFilterRegistrar {
 public:
  explicit Registrar(FilterRegistry& registry) : registry_(registry) {}

  uint32_t AddRef() override { return ++registry_.registrar_refs_; }
  uint32_t Release() override { return --registry_.registrar_refs_; }
  yra::result_t QueryInterface(yra::iid_t iid, void** object) override {
    if (!object) return ts::errParameterInvalid;
    *object = nullptr;
    // Interface id 0 is accepted as well and gives the same pointer.
    if (iid != 0 && iid != traffic_processing::IID_FILTER_REGISTRAR)
      return ts::errInterfaceNotSupported;
    AddRef();
    *object = static_cast<traffic_processing::IFilterRegistrar*>(this);
    return ts::kOk;
  }
  yra::result_t Register(const traffic_processing::FilterKey& key,
                         traffic_processing::IFilterFactory* factory, uint32_t* cookie) override {
    return registry_.Register(key, factory, cookie);
  }
  yra::result_t Unregister(uint32_t cookie) override { return registry_.Unregister(cookie); }

 private:
  FilterRegistry& registry_;
};

FilterRegistry::FilterRegistry(uint32_t protocol, RegistrationLog& log)
    : protocol_(protocol), log_(log), registrar_(new Registrar(*this)) {}

FilterRegistry::~FilterRegistry() {
  for (const Registration& r : registrations_) r.factory->Release();
  delete registrar_;
}

uint32_t FilterRegistry::AddRef() {
  return ++registry_refs_;
}

uint32_t FilterRegistry::Release() {
  return --registry_refs_;
}

yra::result_t FilterRegistry::QueryInterface(yra::iid_t iid, void** object) {
  if (!object) return ts::errParameterInvalid;
  *object = nullptr;
  if (iid != 0 && iid != traffic_processing::IID_FILTER_REGISTRY)
    return ts::errInterfaceNotSupported;
  AddRef();
  *object = static_cast<traffic_processing::IFilterRegistry*>(this);
  return ts::kOk;
}

yra::result_t FilterRegistry::GetRegistrar(traffic_processing::IFilterRegistrar** registrar) {
  if (!registrar) return ts::errParameterInvalid;
  *registrar = nullptr;
  // A fault takes effect as a negative code; zero lets the call through.
  if (const yra::result_t fault = registrar_fault_.load(); fault < 0) return fault;
  registrar_->AddRef();
  *registrar = registrar_;
  return ts::kOk;
}

yra::result_t FilterRegistry::Register(const traffic_processing::FilterKey& key,
                                       traffic_processing::IFilterFactory* factory,
                                       uint32_t* cookie) {
  if (!factory || !cookie) return ts::errParameterInvalid;
  if (const yra::result_t fault = registration_fault_.load(); fault < 0) return fault;
  // This reference belongs to the registration and is what keeps the stored factory pointer valid.
  factory->AddRef();
  // Cookies count up from 1 in each registry, so two registries hand out the same numbers and a
  // log event needs its protocol to tell them apart. Logging under this lock keeps the log in the
  // order of the changes; the lock order is registry first, then log.
  std::lock_guard lock(mutex_);
  *cookie = next_cookie_++;
  registrations_.push_back({*cookie, key, factory});
  log_.Add({protocol_, true, *cookie});
  return ts::kOk;
}

yra::result_t FilterRegistry::Unregister(uint32_t cookie) {
  traffic_processing::IFilterFactory* gone = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [cookie](const Registration& r) { return r.cookie == cookie; });
    if (it == registrations_.end()) return ts::errNotFound;
    // The registration's reference moves to the local pointer, to be dropped after the lock is
    // gone.
    gone = it->factory;
    registrations_.erase(it);
    log_.Add({protocol_, false, cookie});
  }
  // The factory may go away here; it must not find the registry's lock held.
  gone->Release();
  return ts::kOk;
}

std::vector<Ref<traffic_processing::IFilterFactory>> FilterRegistry::Factories() const {
  std::vector<Ref<traffic_processing::IFilterFactory>> serving;
  std::vector<traffic_processing::FilterKey> keys;
  std::lock_guard lock(mutex_);
  // Walking backwards meets the latest registration of a key first, and older ones with the same
  // key are skipped. With A under k1, B under k2 and C under k1, the walk collects C, B and the
  // final reverse returns B, C.
  for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it) {
    const bool seen = std::any_of(keys.begin(), keys.end(), [&](const auto& k) {
      return k.high == it->key.high && k.low == it->key.low;
    });
    if (seen) continue;
    keys.push_back(it->key);
    // Taken while the lock is held, so that a concurrent Unregister cannot drop the last reference
    // before the caller has its own.
    it->factory->AddRef();
    serving.emplace_back(it->factory);
  }
  std::reverse(serving.begin(), serving.end());
  return serving;
}

size_t FilterRegistry::RegistrationCount() const {
  std::lock_guard lock(mutex_);
  return registrations_.size();
}

}  // namespace host
