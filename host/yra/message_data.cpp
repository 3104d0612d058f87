/*
 * Holds the bytes of one message and lets them be read at any offset or replaced as a whole. A
 * single mutex guards the bytes, the replacement count and the injected read fault, but it covers
 * one call at a time: a Replace may fall between a GetSize and the ReadAt that relies on it.
 */
#include "host/yra/message_data.h"

#include <algorithm>
#include <cstring>

#include "sdk/tessel/result_codes.h"

namespace host {

Ref<MessageData> MessageData::Create(std::string_view bytes) {
  return Ref<MessageData>(new MessageData(bytes));
}

uint32_t MessageData::AddRef() {
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t MessageData::Release() {
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

yra::result_t MessageData::QueryInterface(yra::iid_t iid, void** object) {
  if (!object) return ts::errParameterInvalid;
  *object = nullptr;
  if (iid != 0 && iid != traffic_processing::IID_MESSAGE_DATA) return ts::errInterfaceNotSupported;
  AddRef();
  *object = static_cast<traffic_processing::IMessageData*>(this);
  return ts::kOk;
}

yra::result_t MessageData::GetSize(uint64_t* size) {
  if (!size) return ts::errParameterInvalid;
  std::lock_guard lock(mutex_);
  // The read fault applies to the size query too, and leaves the caller's size unwritten.
  if (read_fault_ < 0) return read_fault_;
  *size = bytes_.size();
  return ts::kOk;
}

yra::result_t MessageData::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) {
  if (!read || (!buffer && count)) return ts::errParameterInvalid;
  *read = 0;
  std::lock_guard lock(mutex_);
  if (read_fault_ < 0) return read_fault_;
  // Past the end is a success with zero bytes, and this test keeps the subtraction below from
  // wrapping. With 10 bytes, offset 7 and count 8, 3 are copied.
  if (offset >= bytes_.size()) return ts::kOk;
  const size_t n = std::min<uint64_t>(count, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, n);
  *read = static_cast<uint32_t>(n);
  return ts::kOk;
}

yra::result_t MessageData::Replace(const void* bytes, uint32_t size) {
  if (!bytes && size) return ts::errParameterInvalid;
  // The read fault is not consulted here, so replacing still works while reads fail. Size 0
  // empties the message and counts as a replacement.
  std::lock_guard lock(mutex_);
  bytes_.assign(static_cast<const char*>(bytes), size);
  ++replaced_;
  return ts::kOk;
}

std::string MessageData::Bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

unsigned MessageData::ReplaceCount() const {
  std::lock_guard lock(mutex_);
  return replaced_;
}

void MessageData::FailReads(yra::result_t code) {
  std::lock_guard lock(mutex_);
  read_fault_ = code;
}

}  // namespace host
