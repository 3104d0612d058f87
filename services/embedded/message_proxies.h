// The proxy factory (interface 0xDF241B2F) of the embedded services: byte streams over the
// host's data-stream objects, read through the object's own methods, that the plug-in hands to
// the anti-phishing service. It keeps no log of what it was asked, so a long-running host can
// use it for any number of messages.
//
// The plug-in makes a proxy of the whole message (kProxyOfMessage) just before it opens the
// message's anti-phishing session, on the thread that then judges it, and keeps the proxy until
// the session is done. That proxy is the service's only way to the message's own bytes, so it
// is noted for its thread while it lives: MessageInHand reads it there, and nothing once the
// proxy is gone, so no message is ever read after its owner may have closed it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sdk/yra/proxy_factory.h"

namespace host {
class ServiceLocator;
}

namespace embedded {

class MessageProxyFactory final : public yra::IProxyFactory {
 public:
  // Registers itself in `locator` for as long as it lives, in place of any proxy factory
  // registered before.
  explicit MessageProxyFactory(host::ServiceLocator& locator);
  ~MessageProxyFactory();
  MessageProxyFactory(const MessageProxyFactory&) = delete;
  MessageProxyFactory& operator=(const MessageProxyFactory&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;
  // Wraps data-stream objects (interface 10) of host classes; errObjectBadType for any other
  // object of the host, errParameterInvalid for what is none or a content it does not know.
  yra::result_t CreateYraProxy(uint32_t host_iid, hOBJECT object, uint32_t content,
                               yra::IIO** proxy) override;

  uint32_t References() const { return references_.load(); }

 private:
  host::ServiceLocator& locator_;
  std::atomic<uint32_t> references_{0};
};

// The first `max_bytes` bytes of the message whose proxy the calling thread made last, while
// that proxy lives; nothing when there is none, it is gone, or it cannot be read. Safe from any
// number of threads at once: each sees only its own.
std::optional<std::string> MessageInHand(size_t max_bytes);

}  // namespace embedded
