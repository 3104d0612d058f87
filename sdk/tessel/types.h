// Basic types of the Tessel host ABI. Plain C-compatible types only: the host and the plug-in
// may be built separately, so nothing here depends on C++ library layouts.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention of every function that crosses the host boundary. Both sides are built by
// the same compiler, so the platform's default C convention is used on every target.
#define TS_CALL

typedef int32_t tERROR;  // result code: negative means failure
typedef uint32_t tDWORD;
typedef uint64_t tQWORD;
typedef uint32_t tBOOL;     // 32-bit boolean of the host ABI
typedef uint32_t tIID;      // interface id of a class
typedef uint32_t tPID;      // plug-in id
typedef uint32_t tPROPID;   // property id; bits 20..26 give the value type
typedef int32_t tCODEPAGE;  // 1200 UTF-16; negative values are the host's own narrow pages
typedef char16_t tWCHAR;    // host text is UTF-16 on every target

struct tObjectHeader;
typedef tObjectHeader* hOBJECT;

// A host string as it lives in records and plug-in code: UTF-16 text in host heap memory.
// When `length` is not 0 the text is followed by a zero character (capacity + 1 are allocated).
struct tHostString {
  tWCHAR* data;
  tDWORD length;    // characters
  tDWORD capacity;  // characters, terminator not counted
};

// Host byte buffer and host vector share this shape; sizes are in bytes.
struct tHostBlock {
  void* data;
  tDWORD size;
  tDWORD capacity;
};
