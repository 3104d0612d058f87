// The Yra runtime's component service locator, kept in the root's pointer property 0x20C000E7.
// Services are registered by interface id; a query hands out one more reference.
#pragma once

#include <map>
#include <mutex>

#include "sdk/yra/base.h"
#include "sdk/yra/tracer.h"

namespace host {

class Host;

class ServiceLocator final : public yra::IServiceLocator {
 public:
  explicit ServiceLocator(Host& host);
  ~ServiceLocator();

  uint32_t AddRef() override { return 1; }  // owned by the host, not by its users
  uint32_t Release() override { return 1; }
  yra::result_t GetInterface(yra::iid_t iid, uint32_t reserved, void** object) override;

  // The locator does not own registered services; each must outlive its registration.
  void Register(yra::iid_t iid, yra::IObject* service);
  void Unregister(yra::iid_t iid);
  // Fault injection: queries for `iid` answer `code` (0 switches it off).
  void Refuse(yra::iid_t iid, yra::result_t code);

  yra::ITracer& Tracer();

 private:
  class ComponentTracer;
  std::mutex mutex_;
  std::map<yra::iid_t, yra::IObject*> services_;
  std::map<yra::iid_t, yra::result_t> refused_;
  ComponentTracer* tracer_;
};

}  // namespace host
