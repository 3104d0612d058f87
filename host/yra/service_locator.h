// The Yra runtime's component service locator, kept in the root's pointer property 0x20C000E7.
// Services are registered by interface id and the query's parameter (0 for most; the protocol
// for a traffic filter registry); a query hands out one more reference.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "host/yra/allocator.h"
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
  yra::result_t GetInterface(yra::iid_t iid, uint32_t parameter, void** object) override;

  // The locator does not own registered services; each must outlive its registration.
  void Register(yra::iid_t iid, yra::IObject* service, uint32_t parameter = 0);
  void Unregister(yra::iid_t iid, uint32_t parameter = 0);
  // Fault injection: queries for `iid` answer `code` (0 switches it off), whatever their
  // parameter, or only those with `parameter`.
  void Refuse(yra::iid_t iid, yra::result_t code);
  void Refuse(yra::iid_t iid, uint32_t parameter, yra::result_t code);

  yra::ITracer& Tracer();
  ComponentAllocator& Allocator() { return allocator_; }

 private:
  using Key = std::pair<yra::iid_t, uint32_t>;
  class ComponentTracer;
  std::mutex mutex_;
  std::map<Key, yra::IObject*> services_;
  std::map<yra::iid_t, yra::result_t> refused_;
  std::map<Key, yra::result_t> refused_parameters_;
  ComponentTracer* tracer_;
  ComponentAllocator allocator_;
};

}  // namespace host
