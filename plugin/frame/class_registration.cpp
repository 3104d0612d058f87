/*
 * Registers custom properties one by one through the root object; a failure undoes none before it,
 * and zero count answers kOk.
 */
#include "plugin/frame/class_registration.h"

#include "sdk/tessel/result_codes.h"

namespace as {

tERROR RegisterCustomProperties(hOBJECT root, const CustomPropertySpec* specs, size_t count) {
  tERROR err = ts::kOk;
  for (size_t i = 0; i < count; ++i) {
    err = root->sys->RegisterCustomProperty(root, specs[i].id, specs[i].name, specs[i].type_code);
    if (err < 0) return err;
  }
  return err;
}

}  // namespace as
