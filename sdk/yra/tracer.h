// Component tracer: records of narrow text at a level, written into a buffer and committed.
#pragma once

#include "sdk/yra/base.h"

namespace yra {

// [host imp]
class ITraceRecord {
 public:
  // Appends narrow text; text beyond the record's buffer is cut off.
  virtual result_t Write(const char* text) = 0;
  // Hands the record to the tracer and frees it; the record must not be used afterwards.
  virtual result_t Commit() = 0;
  // Frees the record without writing it.
  virtual void Discard() = 0;

 protected:
  ~ITraceRecord() = default;
};

// [host imp]
class ITracer : public IObject {
 public:
  // /*out*/ record, with room for `buffer_size` bytes of text.
  virtual result_t OpenRecord(uint32_t level, uint32_t buffer_size, ITraceRecord** record) = 0;

 protected:
  ~ITracer() = default;
};

}  // namespace yra
