// Method tables of the host's message objects: the data stream over a message's bytes
// (interface 10) and the message's object-system view (interface 12). Word 0 of such an
// object's header points at its table; a caller reaches a method by its slot, so the order of
// the entries is the ABI.
//
// [host imp] every method. Every method takes the object first and answers a result code.
#pragma once

#include "sdk/tessel/object.h"

// Data stream (interface 10): a sized run of bytes read at absolute offsets. A message stream
// presents the message in its wire form (lines end in CR LF); what its object-system view
// changed is part of what it presents at once, and Flush hands that to the stream's owner.
struct tIOMethods {
  // Slot 1. Reads up to `size` bytes at `offset` into `buffer`. Reading at or past the end
  // delivers no bytes and is no failure. /*out*/ read (may be null): the bytes delivered.
  tERROR(TS_CALL* SeekRead)(hOBJECT io, tDWORD* read, tQWORD offset, void* buffer, tDWORD size);
  // Slot 2. Writes `size` bytes at `offset`. /*out*/ written (may be null). A stream that only
  // changes through its object-system view answers errAccessDenied and writes nothing.
  tERROR(TS_CALL* SeekWrite)(hOBJECT io, tDWORD* written, tQWORD offset, const void* buffer,
                             tDWORD size);
  // Slot 3. /*out*/ size: the number of bytes in the stream.
  tERROR(TS_CALL* GetSize)(hOBJECT io, tQWORD* size);
  // Slot 4. Cuts or extends the stream to `size` bytes; errAccessDenied as for SeekWrite.
  tERROR(TS_CALL* SetSize)(hOBJECT io, tQWORD size);
  // Slot 5. Writes the stream's current content back to where it came from.
  tERROR(TS_CALL* Flush)(hOBJECT io);
};

// Object-system view (interface 12): the parsed form of a message, read and changed through
// its properties (the pgMESSAGE_* ids).
struct tOSMethods {
  // Slot 1. /*out*/ io: the data stream the view was parsed from (the view's parent). The
  // stream stays owned by whoever created it; `flags` must be 0.
  tERROR(TS_CALL* GetIO)(hOBJECT os, hOBJECT* io, tDWORD flags);
};
