/*
 * Implements byte streams over memory, a file and a host object. In each, Read works at a stored
 * position and advances it by the bytes delivered, while ReadAt takes its offset from the caller
 * and leaves that position alone. The memory and file streams share one pattern: the public call
 * takes the mutex and Deliver does the bounded copy. For them, reading at or past the end is a
 * success with zero bytes, so callers must look at the count as well as the result.
 */
#include "host/yra/io.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sdk/tessel/result_codes.h"

namespace host {
namespace {

// Shared by the three streams. Id 0 is accepted like the IO interface's own id, and success leaves
// the caller with a reference to release.
yra::result_t Query(yra::IIO* self, yra::iid_t iid, void** object) {
  if (!object) return ts::errParameterInvalid;
  *object = nullptr;
  if (iid != 0 && iid != yra::IID_IO) return ts::errInterfaceNotSupported;
  self->AddRef();
  *object = self;
  return ts::kOk;
}

// How many of `count` bytes at `offset` a stream of `size` bytes can deliver.
uint32_t Available(uint64_t size, uint64_t offset, uint32_t count, uint32_t cap) {
  // Tested first because the unsigned subtraction below would wrap for an offset past the end.
  // With size 10, offset 8 and count 5 the result is 2, or 1 under a cap of 1; offset 12 gives 0.
  if (offset >= size) return 0;
  uint64_t n = std::min<uint64_t>(count, size - offset);
  if (cap) n = std::min<uint64_t>(n, cap);
  // The cast loses nothing, since n is at most count.
  return static_cast<uint32_t>(n);
}

}  // namespace

// ---- MemoryIO ----------------------------------------------------------------------------------

Ref<MemoryIO> MemoryIO::Create(std::string_view bytes) {
  return Ref<MemoryIO>(new MemoryIO(bytes));
}

uint32_t MemoryIO::AddRef() {
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t MemoryIO::Release() {
  // Acquire-release ordering makes other threads' earlier writes to the object visible to the
  // thread that deletes it. The value is kept in a local because the object may be gone when it is
  // returned.
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

yra::result_t MemoryIO::QueryInterface(yra::iid_t iid, void** object) {
  return Query(this, iid, object);
}

yra::result_t MemoryIO::GetSize(uint64_t* size) {
  if (!size) return ts::errParameterInvalid;
  std::lock_guard lock(mutex_);
  // Counted before the fault check, so refused calls show up in the counts; a call with a null
  // pointer does not.
  ++counts_.get_size;
  if (faults_.get_size < 0) return faults_.get_size;
  *size = faults_.reported_size.value_or(bytes_.size());
  return ts::kOk;
}

yra::result_t MemoryIO::Seek(uint64_t position) {
  std::lock_guard lock(mutex_);
  ++counts_.seek;
  if (faults_.seek < 0) return faults_.seek;
  // There is no range check: a position past the end is accepted, and a later Read there delivers
  // nothing.
  position_ = position;
  return ts::kOk;
}

yra::result_t MemoryIO::Read(void* buffer, uint32_t count, uint32_t* read) {
  std::lock_guard lock(mutex_);
  const yra::result_t err = Deliver(position_, buffer, count, read);
  // Deliver rejects a null count pointer, so it can be dereferenced after success. On failure the
  // position stays where it was.
  if (ts::Succeeded(err)) position_ += *read;
  return err;
}

yra::result_t MemoryIO::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) {
  std::lock_guard lock(mutex_);
  return Deliver(offset, buffer, count, read);
}

// REQUIRES: mutex_ held.
yra::result_t MemoryIO::Deliver(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) {
  if (!read || (!buffer && count)) return ts::errParameterInvalid;
  *read = 0;
  ++counts_.read;
  if (faults_.read < 0) return faults_.read;
  const uint32_t n = Available(bytes_.size(), offset, count, faults_.max_read);
  if (n) std::memcpy(buffer, bytes_.data() + offset, n);
  *read = n;
  return ts::kOk;
}

void MemoryIO::SetFaults(const IOFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

IOCounts MemoryIO::Counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

// ---- FileIO ------------------------------------------------------------------------------------

Ref<FileIO> FileIO::Open(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  file.seekg(0, std::ios::end);
  // The size is measured once here and bounds all later reads, so bytes appended to the file
  // afterwards are not delivered. A failed tellg answers -1.
  const std::streamoff end = file.tellg();
  if (end < 0) return nullptr;
  return Ref<FileIO>(new FileIO(std::move(file), static_cast<uint64_t>(end)));
}

uint32_t FileIO::AddRef() {
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t FileIO::Release() {
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

yra::result_t FileIO::QueryInterface(yra::iid_t iid, void** object) {
  return Query(this, iid, object);
}

yra::result_t FileIO::GetSize(uint64_t* size) {
  if (!size) return ts::errParameterInvalid;
  *size = size_;
  return ts::kOk;
}

yra::result_t FileIO::Seek(uint64_t position) {
  std::lock_guard lock(mutex_);
  position_ = position;
  return ts::kOk;
}

yra::result_t FileIO::Read(void* buffer, uint32_t count, uint32_t* read) {
  std::lock_guard lock(mutex_);
  const yra::result_t err = Deliver(position_, buffer, count, read);
  if (ts::Succeeded(err)) position_ += *read;
  return err;
}

yra::result_t FileIO::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) {
  std::lock_guard lock(mutex_);
  return Deliver(offset, buffer, count, read);
}

// REQUIRES: mutex_ held.
yra::result_t FileIO::Deliver(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) {
  if (!read || (!buffer && count)) return ts::errParameterInvalid;
  *read = 0;
  const uint32_t n = Available(size_, offset, count, 0);
  if (n == 0) return ts::kOk;
  // A read that came up short leaves the stream in a failed state, in which seekg and read would
  // do nothing; clearing it lets the next call start afresh.
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(offset));
  file_.read(static_cast<char*>(buffer), n);
  // If the file has become shorter since it was opened, fewer bytes arrive than asked for. That
  // counts as a short read; an error is answered when nothing arrived and the stream is bad.
  const std::streamsize got = file_.gcount();
  if (got <= 0 && file_.bad()) return ts::errUnexpected;
  *read = static_cast<uint32_t>(std::max<std::streamsize>(got, 0));
  return ts::kOk;
}

// ---- HostObjectIO ------------------------------------------------------------------------------

yra::result_t HostObjectIO::QueryInterface(yra::iid_t iid, void** object) {
  return Query(this, iid, object);
}

yra::result_t HostObjectIO::GetSize(uint64_t* size) {
  if (!size) return ts::errParameterInvalid;
  // The host writes into a local, so the caller's size is left untouched on failure.
  tQWORD value = 0;
  const tERROR err = io_->GetSize(object_, &value);
  if (ts::Succeeded(err)) *size = value;
  return err;
}

yra::result_t HostObjectIO::Seek(uint64_t position) {
  std::lock_guard lock(position_mutex_);
  position_ = position;
  return ts::kOk;
}

yra::result_t HostObjectIO::Read(void* buffer, uint32_t count, uint32_t* read) {
  // Held across the host call so that two concurrent Reads cannot start at the same position.
  // ReadAt does not take this mutex, which is why it can be called from here.
  std::lock_guard lock(position_mutex_);
  uint32_t got = 0;
  // ReadAt sets the count to zero on failure, so the position can be advanced without testing the
  // result.
  const yra::result_t err = ReadAt(position_, buffer, count, &got);
  position_ += got;
  if (read) *read = got;
  return err;
}

yra::result_t HostObjectIO::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) {
  // Here the count pointer may be null, unlike in the memory and file streams.
  if (read) *read = 0;
  if (!buffer && count) return ts::errParameterInvalid;
  tDWORD got = 0;
  // The offset travels with the call, so position_ is not involved.
  const tERROR err = io_->SeekRead(object_, &got, offset, buffer, count);
  if (read) *read = ts::Succeeded(err) ? got : 0;
  return err;
}

}  // namespace host
