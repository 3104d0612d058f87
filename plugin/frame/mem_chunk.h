// Blocks of host heap memory owned by plug-in code, mostly to hold narrow text made from host
// strings for the engine and for traces: cMemChunk (a heap block), cBuff (a cMemChunk that
// serves from a 256-byte inline buffer until more is needed) and cCharBuff (a cBuff holding a
// host string converted into a code page).
//
// A chunk whose allocation fails ends with size and capacity 0 and a null data pointer; the block
// it had is given back rather than lost.
#pragma once

#include "sdk/tessel/object.h"

namespace as {

class cMemChunk {
 public:
  // Size argument meaning "the current size".
  static constexpr tDWORD kCurrentSize = 0xFFFFFFFF;

  // Memory comes from the root object that is current at construction.
  cMemChunk();
  cMemChunk(const cMemChunk&) = delete;
  cMemChunk& operator=(const cMemChunk&) = delete;

  // The virtual operations, in this order.
  virtual ~cMemChunk();
  // Capacity of at least `size` bytes; `keep` keeps the bytes of the old block, otherwise
  // they are dropped before allocating. The size becomes `size` (0 on failure). Answers the
  // data (null on failure).
  virtual void* reserve(tDWORD size, bool keep);
  // Size and capacity of exactly `size` bytes (0 frees the block and answers null).
  virtual void* resize(tDWORD size, bool keep);
  // Gives the block back; data, size and capacity become 0.
  virtual void free();

  void* data() const { return data_; }
  tDWORD size() const { return size_; }
  tDWORD capacity() const { return capacity_; }

 protected:
  // A block of `bytes` in place of data_: reallocated with `keep`, else allocated after the
  // old one was given back. On failure the old block is given back too. Only data_ is read;
  // the caller stores the answer.
  void* ReplaceBlock(tDWORD bytes, bool keep);
  void* Allocate(tDWORD bytes);
  void Release(void* block);

  void* data_ = nullptr;
  tDWORD size_ = 0;         // bytes in use
  tDWORD capacity_ = 0;     // bytes allocated
  hOBJECT heap_ = nullptr;  // the root object whose host services give the memory
};

class cBuff : public cMemChunk {
 public:
  static constexpr tDWORD kInlineSize = 256;

  cBuff();
  ~cBuff() override;

  // While the data is the inline buffer, growing moves it to a fresh heap block (with `keep`,
  // the bytes in use come along). kCurrentSize answers the data unchanged. The size becomes
  // `size` on success.
  void* reserve(tDWORD size, bool keep) override;
  // The inline buffer keeps serving any size it can hold.
  void* resize(tDWORD size, bool keep) override;
  // Gives back a heap block, never the inline buffer, and serves from the inline buffer again.
  void free() override;

  bool IsInline() const { return data_ == inline_; }

 private:
  alignas(8) unsigned char inline_[kInlineSize];
};

class cCharBuff : public cBuff {
 public:
  // Converts `text` into code page `cp` with a terminator (counted in size()). result() is
  // the host's answer, or errNoMemory when the buffer could not grow to what the host asked.
  cCharBuff(const tHostString& text, tCODEPAGE cp);

  tERROR result() const { return result_; }
  // The converted text; the empty text when there is none.
  const char* c_str() const { return data_ ? static_cast<const char*>(data_) : ""; }

 private:
  tERROR result_;
};

}  // namespace as
