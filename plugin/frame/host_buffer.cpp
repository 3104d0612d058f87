#include "plugin/frame/host_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "plugin/frame/host_memory.h"
#include "sdk/tessel/result_codes.h"

namespace as {
namespace {

// A fresh block of `capacity` bytes that takes over the first `keep` bytes of the old one.
tERROR MoveToNewBlock(tHostBlock& block, tDWORD capacity, tDWORD keep) {
  // A size word beyond the old capacity must not make us read past the old block.
  keep = std::min({keep, block.capacity, capacity});
  void* fresh = nullptr;
  const tERROR err = HostMemAlloc(&fresh, capacity);
  if (ts::Failed(err)) return err;
  if (keep != 0 && block.data) std::memmove(fresh, block.data, keep);
  HostMemFree(block.data);
  block.data = fresh;
  block.capacity = capacity;
  return err;
}

}  // namespace

tERROR BufferReserve(tHostBlock& buffer, tDWORD n) {
  if (buffer.capacity >= n) return ts::kOk;
  return MoveToNewBlock(buffer, n, buffer.size);
}

tERROR BufferResize(tHostBlock& buffer, tDWORD n) {
  const tERROR err = BufferReserve(buffer, n);
  if (ts::Failed(err)) return err;
  if (n > buffer.size)
    std::memset(static_cast<uint8_t*>(buffer.data) + buffer.size, 0, n - buffer.size);
  buffer.size = n;
  return ts::kOk;
}

tERROR BufferCopy(tHostBlock& target, const tHostBlock& source) {
  if (&target == &source) return ts::kOk;
  const tERROR err = BufferReserve(target, source.size);
  if (ts::Failed(err)) return err;
  if (source.size != 0) std::memmove(target.data, source.data, source.size);
  target.size = source.size;
  return ts::kOk;
}

tERROR VectorReserve(tHostBlock& vector, tDWORD n) {
  if (vector.capacity / 4 >= n) return ts::kOk;
  if (n > UINT32_MAX / 4) return ts::errNoMemory;  // the host heap counts in 32 bits
  return MoveToNewBlock(vector, n * 4, vector.size / 4 * 4);
}

void BlockFree(tHostBlock& block) {
  HostMemFree(block.data);
  block = tHostBlock{};
}

}  // namespace as
