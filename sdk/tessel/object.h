// The object model of the Tessel host ABI: the object header, the host services table, class
// registration tables and the host functions found by number.
//
// [host imp] everything in tHostServices and every host function.
// [plug imp] the internal callbacks and the method tables passed to RegisterClass.
#pragma once

#include <cstdarg>

#include "sdk/tessel/types.h"

typedef void(TS_CALL* tFuncPtr)();

struct tHostServices;

// The first three machine words of every host object. An object handle is the address of this
// header. For objects of plug-in classes the plug-in's own object starts here and word 0 is
// the plug-in's business; the host dispatches their methods through the registered table and
// never reads word 0 of such an object. For host classes word 0 is the class's method table.
struct tObjectHeader {
  const void* methods;
  const tHostServices* sys;
  uintptr_t reserved;
};

// One entry of a class's property table: six words, no accessor functions in use.
struct tPropertyEntry {
  tPROPID id;
  uintptr_t value;  // offset in the instance data, the constant itself, or a pointer to it
  tDWORD size;      // bytes
  tDWORD flags;     // ts::kProp*
  tFuncPtr getter;  // always null
  tFuncPtr setter;  // always null
};

// Internal callbacks: positions in the 12-entry table (0-based index = position - 1).
namespace ts {
constexpr tDWORD kCallbackCount = 12;
constexpr tDWORD kCbConstruct = 0;  // (object, 1) construct, (object, 0) destroy
constexpr tDWORD kCbInitDone = 2;   // result becomes the result of creating the object
constexpr tDWORD kCbClosing = 4;
constexpr tDWORD kCbMessage = 9;
}  // namespace ts

typedef tERROR(TS_CALL* tCbConstruct)(hOBJECT obj, tDWORD construct);
typedef tERROR(TS_CALL* tCbInitDone)(hOBJECT obj);
typedef tERROR(TS_CALL* tCbClosing)(hOBJECT obj);
// (receiver, class, id, sender, message object, receive point, buffer, size or TS_MSG_RECORD)
typedef tERROR(TS_CALL* tCbMessage)(hOBJECT obj, tDWORD msg_class, tDWORD msg_id, hOBJECT sender,
                                    hOBJECT ctx, hOBJECT receive_point, void* buffer, tDWORD* size);

// What the host knows of a record type (records registry). The construct/destroy/copy
// operations work in place on memory of `size` bytes.
struct tRecordType {
  tDWORD type_id;
  tDWORD size;
  void(TS_CALL* construct)(void* memory, tDWORD arg);
  void(TS_CALL* destroy)(void* record);
  tERROR(TS_CALL* copy)(void* target, const void* source);
};

// The host services table reached through every object's header. Every operation takes the
// object it works on first; root operations take the root object.
struct tHostServices {
  // Root operations.
  tERROR(TS_CALL* RegisterClass)(hOBJECT root, tIID iid, tPID pid, tDWORD subtype, tDWORD version,
                                 tDWORD origin, const tFuncPtr* callbacks, tDWORD callback_count,
                                 const tFuncPtr* methods, tDWORD method_count,
                                 const tPropertyEntry* props, tDWORD prop_count, tDWORD data_size,
                                 tDWORD flags);
  tERROR(TS_CALL* RegisterCustomProperty)(hOBJECT root, tPROPID* out_id, const char* name,
                                          tDWORD type_code);
  tERROR(TS_CALL* FindHostFunction)(hOBJECT root, tFuncPtr* out_fn, tDWORD iface, tDWORD number,
                                    tDWORD flags);
  tERROR(TS_CALL* FindRecordType)(hOBJECT root, tDWORD type_id, const tRecordType** out_type);
  tERROR(TS_CALL* NewRecord)(hOBJECT root, tDWORD type_id, void** out_record);
  tERROR(TS_CALL* DeleteRecord)(hOBJECT root, void* record);
  tERROR(TS_CALL* CopyRecord)(hOBJECT root, void** target, const void* source);

  // Object operations. The value getters answer the value itself (0 when absent).
  tBOOL(TS_CALL* GetBool)(hOBJECT obj, tPROPID id);
  tDWORD(TS_CALL* GetNumber)(hOBJECT obj, tPROPID id);
  void*(TS_CALL* GetPointer)(hOBJECT obj, tPROPID id);
  hOBJECT(TS_CALL* GetObject)(hOBJECT obj, tPROPID id);
  tERROR(TS_CALL* SetBool)(hOBJECT obj, tPROPID id, tBOOL value);
  tERROR(TS_CALL* SetNumber)(hOBJECT obj, tPROPID id, tDWORD value);
  tERROR(TS_CALL* SetPointer)(hOBJECT obj, tPROPID id, void* value);
  tERROR(TS_CALL* SetObject)(hOBJECT obj, tPROPID id, hOBJECT value);
  // Answers ts::errBufferTooSmall and the needed byte size when `bytes` is short.
  tERROR(TS_CALL* GetString)(hOBJECT obj, tDWORD* out_size, tPROPID id, void* buffer, tDWORD bytes,
                             tCODEPAGE cp);
  tERROR(TS_CALL* SetString)(hOBJECT obj, tDWORD* out_size, tPROPID id, const void* text,
                             tDWORD bytes, tCODEPAGE cp);
  hOBJECT(TS_CALL* GetParent)(hOBJECT obj);
  tERROR(TS_CALL* CreateObject)(hOBJECT parent, hOBJECT* out, tIID iid, tPID pid, tDWORD subtype);
  tERROR(TS_CALL* CreateObjectDone)(hOBJECT obj);
  tERROR(TS_CALL* CreateObjectQuick)(hOBJECT parent, hOBJECT* out, tIID iid, tPID pid,
                                     tDWORD subtype);
  tERROR(TS_CALL* CloseObject)(hOBJECT obj);
  tERROR(TS_CALL* SendMsg)(hOBJECT obj, tDWORD msg_class, tDWORD msg_id, hOBJECT ctx, void* buffer,
                           tDWORD* size);
  tERROR(TS_CALL* RegisterMessageHandler)(hOBJECT obj, tDWORD msg_class, tDWORD flags,
                                          hOBJECT sender, tDWORD, tDWORD, tDWORD, tDWORD);
  tERROR(TS_CALL* UnregisterMessageHandler)(hOBJECT obj, tDWORD msg_class, hOBJECT sender);
  tERROR(TS_CALL* MemAlloc)(hOBJECT obj, void** out, tDWORD size);
  tERROR(TS_CALL* MemRealloc)(hOBJECT obj, void** out, void* old, tDWORD size);
  tERROR(TS_CALL* MemFree)(hOBJECT obj, void* ptr);
};

// Host functions, found with FindHostFunction.
typedef tERROR(TS_CALL* tTraceOutput)(hOBJECT obj, tDWORD level, const char* format, va_list args);
// 10 ns units since 0001-01-01 UTC (proleptic Gregorian calendar).
typedef tERROR(TS_CALL* tCurrentTime)(tQWORD* out);
// Replace `count` characters at `pos` by `text` (bytes 0 = up to its terminator).
typedef tERROR(TS_CALL* tStrReplace)(tHostString* str, tDWORD pos, tDWORD count, const void* text,
                                     tDWORD bytes, tCODEPAGE cp);
// Equal: answer >= 0 and, when given, *result 0. Otherwise errNotMatched with *result set to
// -1 or 1 (the string orders before or after the text).
typedef tERROR(TS_CALL* tStrCompare)(const tHostString* str, tDWORD pos, tDWORD count,
                                     const void* text, tDWORD bytes, tCODEPAGE cp, tDWORD flags,
                                     int32_t* result);
// First occurrence at or after `pos`; *out_pos stays as preset when absent (errNotFound).
typedef tERROR(TS_CALL* tStrFind)(const tHostString* str, tDWORD pos, tDWORD count,
                                  const void* text, tDWORD bytes, tCODEPAGE cp, tDWORD flags,
                                  tDWORD* out_pos);
// Convert `src` into `dst` in code page `cp`. errBufferTooSmall with the needed size in
// *out_written when `dst_bytes` is short.
typedef tERROR(TS_CALL* tStrCopyOut)(void* dst, tDWORD dst_bytes, tCODEPAGE cp, const void* src,
                                     tDWORD src_bytes, tCODEPAGE src_cp, tDWORD flags,
                                     tDWORD* out_written);
// In-place transformation of a list rule before wildcard matching.
typedef tERROR(TS_CALL* tStrRuleTransform)(tHostString* str);

// Lock object (interface 17): word 0 of its header points at this table.
struct tLockMethods {
  tERROR(TS_CALL* Lock)(hOBJECT obj, tDWORD exclusive);  // 1 to change, 0 to read
  tERROR(TS_CALL* Unlock)(hOBJECT obj, tDWORD reserved);
};

namespace ts {
inline const tHostServices* Sys(hOBJECT obj) {
  return obj->sys;
}
template <class Methods>
const Methods* MethodsOf(hOBJECT obj) {
  return static_cast<const Methods*>(obj->methods);
}
}  // namespace ts
