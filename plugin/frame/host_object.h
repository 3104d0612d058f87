// The root of the plug-in's host classes. Its object is the host object: the handle the host
// passes is the address of this object, whose first three words have the shape of the host
// header (word 0 is this class's own table, then the host services and the host's reserved
// word), and the instance data the host allocates is everything after them.
#pragma once

#include <new>

#include "sdk/tessel/object.h"

namespace as {

class cObjectImpl {
 public:
  explicit cObjectImpl(const tObjectHeader& header)
      : sys_(header.sys), reserved_(header.reserved) {}
  virtual ~cObjectImpl() = default;
  cObjectImpl(const cObjectImpl&) = delete;
  cObjectImpl& operator=(const cObjectImpl&) = delete;

  hOBJECT handle() { return reinterpret_cast<hOBJECT>(this); }
  const tHostServices* sys() const { return sys_; }

  template <class T>
  static T* FromHandle(hOBJECT obj) {
    return static_cast<T*>(reinterpret_cast<cObjectImpl*>(obj));
  }

 private:
  const tHostServices* sys_;
  [[maybe_unused]] uintptr_t reserved_;  // the host's word, never touched
};

// Size of the host header that precedes the instance data.
constexpr tDWORD kHostHeaderSize = sizeof(tObjectHeader);

// Instance data size to register for an object class T.
template <class T>
constexpr tDWORD InstanceDataSize() {
  static_assert(sizeof(T) > kHostHeaderSize);
  return static_cast<tDWORD>(sizeof(T) - kHostHeaderSize);
}

// Internal callback 1: builds the object in the memory the host allocated (keeping the host's
// header words) and destroys it again. Always answers 0.
template <class T>
tERROR TS_CALL ConstructCallback(hOBJECT obj, tDWORD construct) {
  if (construct) {
    const tObjectHeader header = *obj;
    new (static_cast<void*>(obj)) T(header);
  } else {
    cObjectImpl::FromHandle<T>(obj)->~T();
  }
  return 0;
}

}  // namespace as
