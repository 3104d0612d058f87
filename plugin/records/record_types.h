// What the host's records registry needs to know of the record types the plug-in asks it to
// create, copy or reset: size, construct, destroy and copy, per type id.
#pragma once

#include <cstddef>
#include <new>
#include <span>

#include "plugin/records/serializable.h"
#include "sdk/tessel/object.h"

namespace as::records {

template <class T>
constexpr tRecordType DescribeRecord() {
  return tRecordType{
      T::kTypeId,
      static_cast<tDWORD>(sizeof(T)),
      [](void* memory, tDWORD) { new (memory) T(); },
      [](void* record) { static_cast<T*>(record)->T::~T(); },
      [](void* target, const void* source) -> tERROR {
        return static_cast<T*>(target)->Assign(*static_cast<const T*>(source), false, false);
      },
  };
}

// Every record type the host must know, and the type id of any record (its first operation).
std::span<const tRecordType> AllRecordTypes();
tDWORD RecordTypeOf(const void* record);

}  // namespace as::records
