#include "services/embedded/message_proxies.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "host/runtime/host.h"
#include "host/yra/io.h"
#include "host/yra/service_locator.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/io.h"
#include "sdk/tessel/result_codes.h"

namespace embedded {

namespace {

// One wrapped data stream. Its proxy marks it gone, under its lock, when the proxy goes; a
// reader that reached it through the thread's note reads under the same lock, so the proxy
// cannot go (and its owner cannot close the object) in the middle of a read.
struct Stream {
  Stream(hOBJECT o, const tIOMethods* methods) : object(o), io(methods) {}
  const hOBJECT object;
  const tIOMethods* const io;
  std::mutex mutex;
  bool alive = true;
};

// The message proxy this thread made last. Only its proxy owns the stream, so the note lapses
// by itself when the proxy goes, on whatever thread that happens.
thread_local std::weak_ptr<Stream> t_message_in_hand;

// Reads at most this much per call of the object's method: its size is a 32-bit count.
constexpr size_t kReadChunk = size_t{1} << 20;

class StreamProxy final : public host::HostObjectIO {
 public:
  explicit StreamProxy(std::shared_ptr<Stream> stream)
      : HostObjectIO(stream->object, stream->io), stream_(std::move(stream)) {}

  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~StreamProxy() {
    std::lock_guard lock(stream_->mutex);
    stream_->alive = false;
  }

  const std::shared_ptr<Stream> stream_;
  std::atomic<uint32_t> references_{1};
};

}  // namespace

MessageProxyFactory::MessageProxyFactory(host::ServiceLocator& locator) : locator_(locator) {
  locator_.Register(yra::IID_PROXY_FACTORY, this);
}

MessageProxyFactory::~MessageProxyFactory() {
  locator_.Unregister(yra::IID_PROXY_FACTORY);
}

uint32_t MessageProxyFactory::AddRef() {
  return ++references_;
}

uint32_t MessageProxyFactory::Release() {
  return --references_;  // owned by its registration; references are only counted
}

yra::result_t MessageProxyFactory::CreateYraProxy(uint32_t host_iid, hOBJECT object,
                                                  uint32_t content, yra::IIO** proxy) {
  if (!proxy) return ts::errParameterInvalid;
  *proxy = nullptr;
  if (content != yra::kProxyOfMessage && content != yra::kProxyOfMimePart)
    return ts::errParameterInvalid;
  host::Host* host = host::Host::Current();
  if (!object || !host || !host->IsObject(object)) return ts::errParameterInvalid;
  if (host_iid != yra::kProxyOfDataStream || !host->ImplOf(object) ||
      object->sys->GetNumber(object, ts::pgINTERFACE_ID) != ts::IID_IO)
    return ts::errObjectBadType;
  auto stream = std::make_shared<Stream>(object, ts::MethodsOf<tIOMethods>(object));
  if (content == yra::kProxyOfMessage) t_message_in_hand = stream;
  *proxy = new StreamProxy(std::move(stream));
  return ts::kOk;
}

std::optional<std::string> MessageInHand(size_t max_bytes) {
  const std::shared_ptr<Stream> stream = t_message_in_hand.lock();
  if (!stream) return std::nullopt;
  std::lock_guard lock(stream->mutex);
  if (!stream->alive) return std::nullopt;
  tQWORD size = 0;
  if (ts::Failed(stream->io->GetSize(stream->object, &size))) return std::nullopt;
  std::string bytes(static_cast<size_t>(std::min<tQWORD>(size, max_bytes)), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    tDWORD got = 0;
    const tDWORD ask = static_cast<tDWORD>(std::min(bytes.size() - done, kReadChunk));
    if (ts::Failed(stream->io->SeekRead(stream->object, &got, done, bytes.data() + done, ask)))
      return std::nullopt;
    if (got == 0) break;  // the stream ended before its size said
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace embedded
