// Byte streams (yra::IIO) of the Yra runtime: over bytes in memory and over a file. Each is
// reference counted and deletes itself when the last reference goes; every call is safe from
// any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/tessel/io.h"
#include "sdk/yra/io.h"

namespace host {

// Releases a Yra object when the holder goes away.
struct ReleaseRef {
  void operator()(yra::IObject* object) const {
    if (object) object->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, ReleaseRef>;

// What a stream can be told to get wrong, and what it counts, for the failure paths and the
// read patterns of its users.
struct IOFaults {
  yra::result_t get_size = 0;  // a failure code answered by GetSize, 0 none
  yra::result_t seek = 0;
  yra::result_t read = 0;                 // answered by Read and ReadAt, which then deliver nothing
  std::optional<uint64_t> reported_size;  // GetSize answers this instead of the real size
  uint32_t max_read = 0;                  // a read delivers at most this many bytes, 0 no cap
};

struct IOCounts {
  uint64_t get_size = 0;
  uint64_t seek = 0;
  uint64_t read = 0;  // Read and ReadAt calls
};

class MemoryIO final : public yra::IIO {
 public:
  // The new stream holds a copy of `bytes`; the caller holds its one reference.
  static Ref<MemoryIO> Create(std::string_view bytes);

  uint32_t AddRef() override;
  uint32_t Release() override;
  yra::result_t QueryInterface(yra::iid_t iid, void** object) override;
  yra::result_t GetSize(uint64_t* size) override;
  yra::result_t Seek(uint64_t position) override;
  yra::result_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  yra::result_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) override;

  void SetFaults(const IOFaults& faults);
  IOCounts Counts() const;

 private:
  explicit MemoryIO(std::string_view bytes) : bytes_(bytes) {}
  ~MemoryIO() = default;
  yra::result_t Deliver(uint64_t offset, void* buffer, uint32_t count, uint32_t* read);

  std::atomic<uint32_t> refs_{1};
  mutable std::mutex mutex_;
  const std::string bytes_;
  uint64_t position_ = 0;
  IOFaults faults_;
  IOCounts counts_;
};

class FileIO final : public yra::IIO {
 public:
  // Null when the file cannot be opened for reading.
  static Ref<FileIO> Open(const std::filesystem::path& path);

  uint32_t AddRef() override;
  uint32_t Release() override;
  yra::result_t QueryInterface(yra::iid_t iid, void** object) override;
  yra::result_t GetSize(uint64_t* size) override;
  yra::result_t Seek(uint64_t position) override;
  yra::result_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  yra::result_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) override;

 private:
  explicit FileIO(std::ifstream file, uint64_t size) : file_(std::move(file)), size_(size) {}
  ~FileIO() = default;
  yra::result_t Deliver(uint64_t offset, void* buffer, uint32_t count, uint32_t* read);

  std::atomic<uint32_t> refs_{1};
  std::mutex mutex_;
  std::ifstream file_;
  const uint64_t size_;  // the file is read as it was when opened
  uint64_t position_ = 0;
};

// A yra::IIO over a host data stream (an object of the host's IO interface), with a read
// position of its own: the reading half of the proxies the host's proxy factories make. How
// references are counted, and what the proxy's end means, is the subclass's.
class HostObjectIO : public yra::IIO {
 public:
  yra::result_t QueryInterface(yra::iid_t iid, void** object) override;
  yra::result_t GetSize(uint64_t* size) override;
  yra::result_t Seek(uint64_t position) override;
  yra::result_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  yra::result_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) override;

 protected:
  HostObjectIO(hOBJECT object, const tIOMethods* io) : object_(object), io_(io) {}
  ~HostObjectIO() = default;

 private:
  const hOBJECT object_;
  const tIOMethods* const io_;
  std::mutex position_mutex_;
  uint64_t position_ = 0;
};

}  // namespace host
