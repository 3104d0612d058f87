// The traffic processor's filter registry of one mail protocol (interface 0xF119C768) and its
// registrar. Factories are registered under a two-word key; a new connection gets one filter
// from the latest registration under each key. The registry is owned by the processor: the
// references its users take are only counted, so that a test can tell they were given back.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "host/yra/io.h"
#include "sdk/yra/traffic_processing.h"

namespace host {

// One registration or unregistration, in the order they happened across all registries.
struct RegistrationEvent {
  uint32_t protocol;
  bool registered;  // false: unregistered
  uint32_t cookie;
};

class RegistrationLog {
 public:
  void Add(const RegistrationEvent& event);
  std::vector<RegistrationEvent> Events() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RegistrationEvent> events_;
};

class FilterRegistry final : public traffic_processing::IFilterRegistry {
 public:
  FilterRegistry(uint32_t protocol, RegistrationLog& log);
  ~FilterRegistry();  // releases the factories still registered
  FilterRegistry(const FilterRegistry&) = delete;
  FilterRegistry& operator=(const FilterRegistry&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;
  yra::result_t QueryInterface(yra::iid_t iid, void** object) override;
  yra::result_t GetRegistrar(traffic_processing::IFilterRegistrar** registrar) override;

  uint32_t Protocol() const { return protocol_; }
  // The factories that serve a connection opened now, in the order they were registered, each
  // with a reference for the caller.
  std::vector<Ref<traffic_processing::IFilterFactory>> Factories() const;
  size_t RegistrationCount() const;
  // References that users hold to the registry and to its registrar.
  uint32_t HeldReferences() const { return registry_refs_.load() + registrar_refs_.load(); }

  // Fault injection (0 switches it off): GetRegistrar, or Register, answers `code`.
  void RefuseRegistrar(yra::result_t code) { registrar_fault_.store(code); }
  void RefuseRegistration(yra::result_t code) { registration_fault_.store(code); }

 private:
  class Registrar;
  struct Registration {
    uint32_t cookie;
    traffic_processing::FilterKey key;
    traffic_processing::IFilterFactory* factory;  // one reference held
  };
  yra::result_t Register(const traffic_processing::FilterKey& key,
                         traffic_processing::IFilterFactory* factory, uint32_t* cookie);
  yra::result_t Unregister(uint32_t cookie);

  const uint32_t protocol_;
  RegistrationLog& log_;
  Registrar* registrar_;
  std::atomic<uint32_t> registry_refs_{0};
  std::atomic<uint32_t> registrar_refs_{0};
  std::atomic<yra::result_t> registrar_fault_{0};
  std::atomic<yra::result_t> registration_fault_{0};
  mutable std::mutex mutex_;
  std::vector<Registration> registrations_;  // in the order they were made
  uint32_t next_cookie_ = 1;
};

}  // namespace host
