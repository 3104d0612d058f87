// What the entry needs from each class's registration routine, and the pieces those routines
// share.
#pragma once

#include <cstddef>

#include "sdk/tessel/object.h"

namespace as {

// Registration routines of the two classes, each beside its class. They answer the host's
// result; a failure has been traced at level 200 already.
tERROR RegisterAntispamFilterClass(hOBJECT root);
tERROR RegisterTaskClass(hOBJECT root);

// The static tables a class's registration routine fills. Exposed so that the fill rules (the
// method table once, the others on every registration) can be checked.
struct ClassTables {
  tFuncPtr* methods;
  size_t method_count;
  tFuncPtr* callbacks;
  tPropertyEntry* props;
  size_t prop_count;
};
ClassTables AntispamFilterClassTables();
ClassTables TaskClassTables();

struct CustomPropertySpec {
  const char* name;
  tDWORD type_code;  // ts::kCustomPropBool or ts::kCustomPropDword
  tPROPID* id;       // the class's own process-wide variable
};

// Registers the properties in order; stops at the first failure and answers it, else answers
// the result of the last registration.
tERROR RegisterCustomProperties(hOBJECT root, const CustomPropertySpec* specs, size_t count);

template <size_t N>
tERROR RegisterCustomProperties(hOBJECT root, const CustomPropertySpec (&specs)[N]) {
  return RegisterCustomProperties(root, specs, N);
}

// A property table entry for a member of the instance data.
constexpr tPropertyEntry MemberProperty(tPROPID id, size_t data_offset, size_t size, tDWORD flags) {
  return {id, data_offset, static_cast<tDWORD>(size), flags, nullptr, nullptr};
}

}  // namespace as
