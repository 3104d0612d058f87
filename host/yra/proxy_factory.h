// The Yra runtime's proxy factory: byte streams (yra::IIO) over the host's data-stream objects,
// a message's stream or a MIME part's, read through the object's own methods. It registers
// itself in the service locator for as long as it lives, records every request, and can be
// told to refuse one kind of content or to answer it without a proxy.
//
// Every call is safe from any thread. A proxy keeps no reference to its object: the object's
// owner keeps it open while the proxy is read, as the interface asks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sdk/yra/proxy_factory.h"

namespace host {

class ServiceLocator;

class ProxyFactory final : public yra::IProxyFactory {
 public:
  struct Request {
    uint32_t host_iid;
    hOBJECT object;
    uint32_t content;
    yra::result_t result;
  };

  explicit ProxyFactory(ServiceLocator& locator);
  ~ProxyFactory();
  ProxyFactory(const ProxyFactory&) = delete;
  ProxyFactory& operator=(const ProxyFactory&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;
  // Wraps data-stream objects (interface 10) of host classes; errObjectBadType for any other
  // object of the host, errParameterInvalid for what is none.
  yra::result_t CreateYraProxy(uint32_t host_iid, hOBJECT object, uint32_t content,
                               yra::IIO** proxy) override;

  // Requests for `content` answer `code` (0 switches it off).
  void Fail(uint32_t content, yra::result_t code);
  // Requests for `content` answer success without a proxy.
  void GiveNothing(uint32_t content, bool nothing = true);

  std::vector<Request> Requests() const;
  uint32_t FactoryReferences() const;
  uint32_t ProxyReferences() const;  // held on all proxies still alive

  struct State;

 private:
  ServiceLocator& locator_;
  std::shared_ptr<State> state_;
};

}  // namespace host
