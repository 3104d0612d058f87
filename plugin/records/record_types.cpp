#include "plugin/records/record_types.h"

#include <vector>

namespace as::records {

std::span<const tRecordType> AllRecordTypes() {
  // One line per record type the host creates, copies or resets.
  static const std::vector<tRecordType> kTypes = {};
  return kTypes;
}

tDWORD RecordTypeOf(const void* record) {
  return record ? static_cast<const cSerializable*>(record)->GetTypeId() : 0;
}

}  // namespace as::records
