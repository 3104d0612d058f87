/*
 * Manages byte blocks taken from the root object remembered at construction, and converts host
 * strings into them. The base class replaces its heap block when the capacity is too small, and
 * resize also replaces it to shrink. The buffer class overrides these operations to start in
 * inline storage, and hands over to the base once its data is on the heap. The base calls reserve
 * and free virtually, so control can come back to the overrides from there. The converting class
 * tries the inline storage first and grows only when the host asks for more.
 */
#include "plugin/frame/mem_chunk.h"

#include <algorithm>
#include <cstring>

#include "plugin/frame/root.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace as {

// ---- cMemChunk ---------------------------------------------------------------------------------

cMemChunk::cMemChunk() : heap_(Root()) {}

cMemChunk::~cMemChunk() {
  Release(data_);
}

void* cMemChunk::Allocate(tDWORD bytes) {
  void* block = nullptr;
  if (!heap_ || ts::Failed(heap_->sys->MemAlloc(heap_, &block, bytes))) return nullptr;
  return block;
}

void cMemChunk::Release(void* block) {
  if (block && heap_) heap_->sys->MemFree(heap_, block);
}

void* cMemChunk::ReplaceBlock(tDWORD bytes, bool keep) {
  if (!keep) {
    // Freeing first avoids holding two blocks at once, but data_ dangles until the caller stores
    // the answer.
    Release(data_);
    return Allocate(bytes);
  }
  void* block = nullptr;
  if (!heap_ || ts::Failed(heap_->sys->MemRealloc(heap_, &block, data_, bytes))) {
    // A failed reallocation leaves the old block allocated, and the caller is about to overwrite
    // data_ with null, so it is freed here.
    Release(data_);
    return nullptr;
  }
  return block;
}

void* cMemChunk::reserve(tDWORD size, bool keep) {
  if (size == kCurrentSize) size = size_;
  // Never shrinks: with capacity 100, a request for 40 sets the size to 40 and keeps the block.
  if (capacity_ < size) {
    data_ = ReplaceBlock(size, keep);
    capacity_ = data_ ? size : 0;
    if (!data_) {
      // A size without the bytes behind it would invite a write through null.
      size_ = 0;
      return nullptr;
    }
  }
  size_ = size;
  return data_;
}

void* cMemChunk::resize(tDWORD size, bool keep) {
  if (size == kCurrentSize) size = size_;
  if (size == 0) {
    // Virtual: for a cBuff this goes back to the inline buffer instead of leaving data_ null.
    free();
    return nullptr;
  }
  if (size == capacity_) {
    size_ = size;
    return data_;
  }
  if (size > capacity_) {
    void* block = reserve(size, keep);
    size_ = capacity_ = block ? size : 0;
    return block;
  }
  // Only shrinking gets here. Going from 1000 to 200 bytes swaps the block for one of exactly 200.
  data_ = ReplaceBlock(size, keep);
  size_ = capacity_ = data_ ? size : 0;
  return data_;
}

void cMemChunk::free() {
  Release(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

// ---- cBuff -------------------------------------------------------------------------------------

cBuff::cBuff() {
  data_ = inline_;
  capacity_ = kInlineSize;
}

cBuff::~cBuff() {
  if (!IsInline()) Release(data_);
  data_ = nullptr;  // the base must not give the inline buffer to the heap
}

void* cBuff::reserve(tDWORD size, bool keep) {
  if (size == kCurrentSize) return data_;
  if (capacity_ < size) {
    void* block;
    if (IsInline()) {
      block = Allocate(size);
      // The inline bytes are no heap block, so they cannot be reallocated and are copied by hand.
      if (block && keep) std::memcpy(block, inline_, std::min(size_, kInlineSize));
    } else {
      block = ReplaceBlock(size, keep);
    }
    data_ = block;
    capacity_ = block ? size : 0;
    if (!block) {
      size_ = 0;
      return nullptr;
    }
  }
  size_ = size;
  return data_;
}

void* cBuff::resize(tDWORD size, bool keep) {
  // Heap data stays on the heap even when the new size would fit inline; only size 0 leads back,
  // through free.
  if (!IsInline()) return cMemChunk::resize(size, keep);
  if (size == kCurrentSize) size = size_;
  if (size == 0) {
    free();
    return nullptr;
  }
  if (size <= kInlineSize) {
    size_ = size;
    return data_;
  }
  void* block = reserve(size, keep);
  size_ = capacity_ = block ? size : 0;
  return block;
}

void cBuff::free() {
  if (!IsInline()) Release(data_);
  data_ = inline_;
  size_ = 0;
  capacity_ = kInlineSize;
}

// ---- cCharBuff ---------------------------------------------------------------------------------

namespace {
HostFunction<tStrCopyOut> g_copy_out(ts::kHfStringInterface, ts::kHfStringCopyOut, 0);
}  // namespace

cCharBuff::cCharBuff(const tHostString& text, tCODEPAGE cp) {
  tStrCopyOut copy_out = Root() ? g_copy_out.Get() : nullptr;
  if (!copy_out) {
    result_ = Root() ? ts::errNotFound : ts::errNotInitialized;
    return;
  }
  // An empty string may have a buffer that was never written: give the host no text at all.
  const void* source = text.length ? text.data : nullptr;
  const tDWORD source_bytes = text.length * static_cast<tDWORD>(sizeof(tWCHAR));
  const auto convert = [&](tDWORD& written) {
    written = 0;
    return copy_out(data_, capacity_, cp, source, source_bytes, ts::cpUnicode,
                    ts::kStrCopyTerminate, &written);
  };

  tDWORD written = 0;
  tERROR err = convert(written);
  if (err == ts::errBufferTooSmall) {
    // Nothing needs keeping, since the second conversion writes the whole text again. If 300 bytes
    // are asked for, the data moves from the 256 inline bytes to a heap block of 300.
    if (!reserve(written, false)) {
      result_ = ts::errNoMemory;
      return;
    }
    err = convert(written);
  }
  size_ = ts::Succeeded(err) ? written : 0;
  result_ = err;
}

}  // namespace as
