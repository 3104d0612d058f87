// The proxy factory: turns a host object into a component object, so that component services
// (the anti-phishing session above all) can read host content without knowing the host ABI.
#pragma once

#include "sdk/tessel/object.h"
#include "sdk/yra/io.h"

namespace yra {

constexpr iid_t IID_PROXY_FACTORY = 0xDF241B2F;

// The host interface of the objects the plug-in wraps: data streams (sdk/tessel/io.h).
constexpr uint32_t kProxyOfDataStream = 10;

// What the wrapped stream holds.
constexpr uint32_t kProxyOfMimePart = 0;  // the content of one MIME part, transfer-decoded
constexpr uint32_t kProxyOfMessage = 1;   // a whole mail message in its wire form

// [host imp] May be used from several threads at once.
class IProxyFactory : public IObject {
 public:
  // A byte stream over the data stream `object` (interface `host_iid`, always
  // kProxyOfDataStream here). Reads go through to the object at the time they are made, so the
  // proxy sees what the object holds then; the proxy takes no reference to the object, whose
  // owner keeps it open for as long as the proxy is used. `content` is kProxyOfMessage or
  // kProxyOfMimePart and tells the reader what the bytes are.
  // /*out*/ proxy holds one reference on success. A factory that cannot wrap the object answers
  // a failure (errObjectBadType for an interface it does not know); callers also treat a
  // success without a proxy as a failure.
  virtual result_t CreateYraProxy(uint32_t host_iid, hOBJECT object, uint32_t content,
                                  IIO** proxy) = 0;

 protected:
  ~IProxyFactory() = default;
};

}  // namespace yra
