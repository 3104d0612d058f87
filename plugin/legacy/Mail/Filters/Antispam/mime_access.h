// Calls on the engine's MIME information object and on the data streams it delivers, which
// are host objects reached through the method tables of their headers.
#pragma once

#include "sdk/qivflt/mime_info.h"
#include "sdk/tessel/io.h"

namespace antispam_impl {

inline const tMimeInfoMethods& Mime(hOBJECT mime_info) {
  return *ts::MethodsOf<tMimeInfoMethods>(mime_info);
}
inline const tIOMethods& Stream(hOBJECT io) {
  return *ts::MethodsOf<tIOMethods>(io);
}

// Closes a host object the caller owns; nothing for null.
inline void CloseOwned(hOBJECT& obj) {
  if (obj) obj->sys->CloseObject(obj);
  obj = nullptr;
}

// A host object the caller owns, closed when it goes out of scope.
class OwnedObject {
 public:
  OwnedObject() = default;
  ~OwnedObject() { CloseOwned(obj_); }
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;

  hOBJECT get() const { return obj_; }
  hOBJECT* out() {
    CloseOwned(obj_);
    return &obj_;
  }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  hOBJECT obj_ = nullptr;
};

}  // namespace antispam_impl
