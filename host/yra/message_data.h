// The traffic processor's message data (traffic_processing::IMessageData): the bytes of one mail
// message in transit, which a filter may have replaced by the time the message goes on.
// Reference counted; deletes itself when the last reference goes. Every call is safe from any
// thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "host/yra/io.h"
#include "sdk/yra/traffic_processing.h"

namespace host {

class MessageData final : public traffic_processing::IMessageData {
 public:
  // The caller holds the one reference of the new object.
  static Ref<MessageData> Create(std::string_view bytes);

  uint32_t AddRef() override;
  uint32_t Release() override;
  yra::result_t QueryInterface(yra::iid_t iid, void** object) override;
  yra::result_t GetSize(uint64_t* size) override;
  yra::result_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) override;
  yra::result_t Replace(const void* bytes, uint32_t size) override;

  std::string Bytes() const;
  unsigned ReplaceCount() const;
  // Fault injection: reads answer `code` (0 switches it off).
  void FailReads(yra::result_t code);

 private:
  explicit MessageData(std::string_view bytes) : bytes_(bytes) {}
  ~MessageData() = default;

  std::atomic<uint32_t> refs_{1};
  mutable std::mutex mutex_;
  std::string bytes_;
  unsigned replaced_ = 0;
  yra::result_t read_fault_ = 0;
};

}  // namespace host
