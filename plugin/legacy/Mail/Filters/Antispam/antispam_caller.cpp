/*
 * Wraps host objects for the filter. A plain wrapper reads through the object's stream methods;
 * the object-system wrapper takes a message as its view, or opens a view over it, and closes what
 * it opened. OpenChild makes a wrapper on the heap around an enumerated object, and the caller
 * gives it back through CloseChild, which closes the object and frees the wrapper.
 */
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"

#include <new>

#include "sdk/tessel/ids.h"
#include "sdk/tessel/io.h"
#include "sdk/tessel/result_codes.h"

namespace CAntispamCaller {
namespace {

// The two slots of a host enumerator's table that OpenChild uses; the slots between them are
// not called here.
using tEnumGetObject = tERROR(TS_CALL*)(hOBJECT obj, hOBJECT* out, tDWORD, tDWORD, tDWORD);
using tEnumPrepare = tERROR(TS_CALL*)(hOBJECT obj);
constexpr size_t kEnumGetObjectSlot = 0;
constexpr size_t kEnumPrepareSlot = 6;

// The index counts pointers, not bytes. The cast checks nothing, so Fn must match the function
// that the slot holds.
template <class Fn>
Fn Slot(hOBJECT obj, size_t slot) {
  return reinterpret_cast<Fn>(static_cast<const tFuncPtr*>(obj->methods)[slot]);
}

}  // namespace

// ---- CObjectToCheck ---------------------------------------------------------------------------

tERROR CObjectToCheck::Read(tDWORD*, tQWORD, void*, tDWORD) {
  return ts::errNotImplemented;
}
tERROR CObjectToCheck::Reserved() {
  return ts::errNotImplemented;
}
// Succeeds without writing the flags, so the caller's variable keeps its value.
tERROR CObjectToCheck::GetFlags(tDWORD*, tDWORD) {
  return ts::kOk;
}
CObjectToCheck::~CObjectToCheck() = default;

// ---- CObjectToCheck_hObject -------------------------------------------------------------------

tERROR CObjectToCheck_hObject::Read(tDWORD* read, tQWORD offset, void* buffer, tDWORD size) {
  if (!HasObject) return ts::errAccessDenied;
  // The methods are cast to the stream table below; on another interface that cast would call
  // through the wrong methods.
  if (Object->sys->GetNumber(Object, ts::pgINTERFACE_ID) != ts::IID_IO) return ts::errObjectBadType;
  return ts::MethodsOf<tIOMethods>(Object)->SeekRead(Object, read, offset, buffer, size);
}

// ---- CObjectToCheck_hOS -----------------------------------------------------------------------

CObjectToCheck_hOS::CObjectToCheck_hOS(const CObjectToCheck_hObject& message)
    : CObjectToCheck_hObject(message.Object) {
  hOBJECT m = Object;
  if (!m) return;
  const tHostServices* sys = m->sys;
  sys->SetBool(m, ts::pgOBJECT_OS_REQUESTED, 1);
  const tDWORD iid = sys->GetNumber(m, ts::pgINTERFACE_ID);
  // An object-system message is borrowed and must not be closed here; a view created over a stream
  // is owned, which OwnsOs records. In other cases the constructor does not set Os.
  if (iid == ts::IID_OS) {
    Os = m;
  } else if (iid == ts::IID_IO) {
    hOBJECT child = nullptr;
    if (ts::Succeeded(sys->CreateObjectQuick(m, &child, ts::IID_OS, ts::PID_MSOE, 0)) && child) {
      Os = child;
      OwnsOs = 1;
    }
  }
}

CObjectToCheck_hOS::~CObjectToCheck_hOS() {
  EndView();
}

// Clearing both fields makes a repeated call do nothing, such as the destructor's after an
// explicit one.
void CObjectToCheck_hOS::EndView() {
  if (OwnsOs && Os) Os->sys->CloseObject(Os);
  Os = nullptr;
  OwnsOs = 0;
}

tERROR CObjectToCheck_hOS::GetIo(hOBJECT* io) {
  // Success here does not mean a stream was stored: *io stays untouched.
  if (!Os) return ts::kOk;
  hOBJECT stream = nullptr;
  const tERROR err = ts::MethodsOf<tOSMethods>(Os)->GetIO(Os, &stream, 0);
  if (ts::Succeeded(err) && io) *io = stream;
  return err;
}

tERROR CObjectToCheck_hOS::OpenChild(hOBJECT object, CObjectToCheck_hObject** child) {
  if (child) *child = nullptr;
  if (!object) return ts::errHostNotFound;
  if (!child) return ts::errParameterInvalid;
  Slot<tEnumPrepare>(object, kEnumPrepareSlot)(object);
  hOBJECT handle = nullptr;
  const tERROR err = Slot<tEnumGetObject>(object, kEnumGetObjectSlot)(object, &handle, 0, 1, 1);
  if (ts::Failed(err)) return err;
  auto* wrapper = new (std::nothrow) CObjectToCheck_hObject(handle);
  if (!wrapper) {
    // Nobody else would ever close the child.
    if (handle) handle->sys->CloseObject(handle);
    return ts::errUnspecified;
  }
  *child = wrapper;
  return err;
}

tERROR CObjectToCheck_hOS::CloseChild(CObjectToCheck_hObject* child) {
  if (!child) return ts::kOk;
  tERROR err = ts::kOk;
  // A failed close is reported, but the wrapper is freed all the same.
  if (child->HasObject) err = child->Object->sys->CloseObject(child->Object);
  delete child;
  return err;
}

tERROR CObjectToCheck_hOS::CloseObject(hOBJECT object) {
  if (!object) return ts::errHostNotFound;
  return object->sys->CloseObject(object);
}

}  // namespace CAntispamCaller
