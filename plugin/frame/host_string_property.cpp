#include "plugin/frame/host_string_property.h"

#include <algorithm>
#include <cstdint>

#include "plugin/frame/host_string.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/object.h"
#include "sdk/tessel/result_codes.h"

namespace as {
namespace {

// What the host may write: the whole buffer, terminator place included.
tDWORD BufferBytes(const tHostString& str) {
  if (!str.data) return 0;
  const uint64_t bytes = (uint64_t{str.capacity} + 1) * sizeof(tWCHAR);
  return static_cast<tDWORD>(std::min<uint64_t>(bytes, UINT32_MAX));
}

tERROR Read(hOBJECT obj, tHostString& str, tPROPID id, tDWORD& size) {
  size = 0;
  return obj->sys->GetString(obj, &size, id, str.data, BufferBytes(str), ts::cpUnicode);
}

}  // namespace

tERROR ReadStringProperty(hOBJECT obj, tHostString& str, tPROPID id) {
  if (!obj) {
    StrClear(str);
    return ts::kOk;
  }
  const tDWORD type = ts::PropType(id);
  if (type != ts::kPropTypeString && type != ts::kPropTypeWString) return ts::errParameterInvalid;

  tDWORD size = 0;
  tERROR err = Read(obj, str, id, size);
  // A host that fills what fits and still answers success is caught by the size it reports.
  if (err == ts::errBufferTooSmall || (ts::Succeeded(err) && size > BufferBytes(str))) {
    // The reported size counts the terminator: one character more than the text needs.
    err = StrReserve(str, size / sizeof(tWCHAR));
    if (ts::Failed(err)) return err;
    err = Read(obj, str, id, size);
  }
  if (ts::Failed(err)) return err;
  if (!str.data) return err;  // nothing was written: the text is empty, and so is the string

  tDWORD length = std::min<tDWORD>(size / sizeof(tWCHAR), str.capacity);
  length = static_cast<tDWORD>(std::find(str.data, str.data + length, 0) - str.data);
  str.data[length] = 0;
  str.length = length;
  return err;
}

}  // namespace as
