// The objects to check: the verdict engine never takes a host object directly. The filter
// wraps the message it was given (CObjectToCheck_hObject) and turns it into the message's
// object-system view (CObjectToCheck_hOS), the host's parsed form of a mail message
// (interface 12), whose properties the engine, marking and verdict recovery read and write.
//
// The engine finds the view by down-casting the CObjectSystemToCheck it is handed to
// CObjectToCheck_hOS. Wrappers live on the stack of one filter call and are ended before the
// call returns; they are not shared between threads.
#pragma once

#include <cstdint>

#include "sdk/tessel/object.h"

namespace CAntispamCaller {

class CObjectToCheck {
 public:
  CObjectToCheck() = default;
  CObjectToCheck(const CObjectToCheck&) = delete;
  CObjectToCheck& operator=(const CObjectToCheck&) = delete;

  // The virtual operations in slot order.
  // Reads `size` bytes at `offset` of the wrapped data stream. Here: errNotImplemented.
  virtual tERROR Read(tDWORD* read, tQWORD offset, void* buffer, tDWORD size);  // 1
  virtual tERROR Reserved();  // 2, errNotImplemented
  // Nothing to tell: answers 0 and writes nothing.
  virtual tERROR GetFlags(tDWORD* flags, tDWORD reserved);  // 3
  virtual ~CObjectToCheck();                                // 4
};

// Any host object, which may be null.
class CObjectToCheck_hObject : public CObjectToCheck {
 public:
  explicit CObjectToCheck_hObject(hOBJECT object)
      : Object(object), HasObject(object != nullptr ? 1 : 0) {}

  // Forwards to the first method of `Object`'s data-stream table. errAccessDenied without an
  // object; errObjectBadType when the object is no data stream (interface 10), whose first
  // method would take other arguments.
  tERROR Read(tDWORD* read, tQWORD offset, void* buffer, tDWORD size) override;

  hOBJECT Object;
  uint8_t HasObject;
};

// An object-system view of a message.
class CObjectSystemToCheck : public CObjectToCheck {
 public:
  // The data stream of the view: 0 and nothing written without a view; else the view's own
  // answer, and `*io` set on success.
  virtual tERROR GetIo(hOBJECT* io) = 0;  // 5
  // A child of `object` (a host enumerator: its seventh method, then its first with
  // (out handle, 0, 1, 1)) wrapped for the engine. `*child` is null unless this succeeds;
  // errUnspecified when the wrapper cannot be made, and the child is then closed again.
  // errHostNotFound for a null object.
  virtual tERROR OpenChild(hOBJECT object, CObjectToCheck_hObject** child) = 0;  // 6
  // Closes the wrapper's object, if it has one, and deletes the wrapper (null: nothing to
  // do). The close's result, 0 without an object.
  virtual tERROR CloseChild(CObjectToCheck_hObject* child) = 0;  // 7
  // CloseObject on `object`; errHostNotFound for a null object.
  virtual tERROR CloseObject(hOBJECT object) = 0;  // 8
};

// The object-system view of the wrapped message, built at construction:
//   - the message is marked as asked for its view (property 0x206000FF set true);
//   - a view (interface 12) is used as it is and stays the caller's;
//   - a data stream (interface 10) gets a parsed child view (plug-in 49003), which this
//     object owns and closes when the view ends;
//   - anything else, a null message included, has no view (`Os` null).
// The second base keeps the wrapped message and its operations.
class CObjectToCheck_hOS : public CObjectSystemToCheck, public CObjectToCheck_hObject {
 public:
  explicit CObjectToCheck_hOS(const CObjectToCheck_hObject& message);
  ~CObjectToCheck_hOS() override;

  tERROR GetIo(hOBJECT* io) override;
  tERROR OpenChild(hOBJECT object, CObjectToCheck_hObject** child) override;
  tERROR CloseChild(CObjectToCheck_hObject* child) override;
  tERROR CloseObject(hOBJECT object) override;

  // Closes the view if this object made it; afterwards there is no view. Early exits of the
  // filter call this before they answer; the destructor does it for every other path.
  void EndView();

  hOBJECT Os = nullptr;
  uint8_t OwnsOs = 0;
};

}  // namespace CAntispamCaller
