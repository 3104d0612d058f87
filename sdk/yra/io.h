// The component framework's byte stream: a sized run of bytes read at a position. Streams over
// a message, a MIME part or a file all look like this to the plug-in.
#pragma once

#include "sdk/yra/base.h"

namespace yra {

constexpr iid_t IID_IO = 0x1B0F0E37;

// [host imp] Positions are absolute byte offsets from the start of the stream. Reading at or
// past the end delivers no bytes and is not a failure; a read may also deliver fewer bytes than
// asked before the end. Calls on one stream may come from several threads; the current
// position that Seek and Read share is then theirs to coordinate.
class IIO : public IObject {
 public:
  virtual result_t QueryInterface(iid_t iid, void** object) = 0;
  // /*out*/ size: the number of bytes in the stream.
  virtual result_t GetSize(uint64_t* size) = 0;
  // Moves the current position to `position`; a position past the end is allowed.
  virtual result_t Seek(uint64_t position) = 0;
  // Reads up to `count` bytes at the current position and moves it past them.
  // /*out*/ read: the number of bytes delivered.
  virtual result_t Read(void* buffer, uint32_t count, uint32_t* read) = 0;
  // Reads up to `count` bytes at `offset`; the current position does not move.
  // /*out*/ read: the number of bytes delivered.
  virtual result_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) = 0;

 protected:
  ~IIO() = default;
};

}  // namespace yra
