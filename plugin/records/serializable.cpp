#include "plugin/records/serializable.h"

#include <new>

#include "plugin/frame/root.h"

tDWORD cSerializable::GetTypeId() const {
  return kTypeId;
}
bool cSerializable::IsBasedOn(tDWORD type_id) const {
  return type_id == kTypeId;
}
tERROR cSerializable::Assign(const cSerializable&, bool, bool) {
  return ts::errObjectBadType;
}
tERROR cSerializable::AssignTo(cSerializable&, bool) const {
  return ts::errObjectBadType;
}
tDWORD cSerializable::GetSize() const {
  return sizeof(cSerializable);
}
tDWORD cSerializable::Spare6() {
  return 0;
}
void cSerializable::Spare7() {}
void cSerializable::Spare9() {}
void cSerializable::Spare10() {}
tDWORD cSerializable::Spare11() {
  return 0;
}
tDWORD cSerializable::Spare12() {
  return 0;
}

// Destroys the record and builds it again in place with the defaults the host registered for
// its type; the tag survives. A type the host does not know is left alone.
void cSerializable::Reset() {
  hOBJECT root = as::Root();
  if (!root) return;
  const tRecordType* type = nullptr;
  if (root->sys->FindRecordType(root, GetTypeId(), &type) < 0 || !type) return;
  const tDWORD tag = Tag;
  void* self = this;
  type->destroy(self);
  type->construct(self, 0);
  std::launder(static_cast<cSerializable*>(self))->Tag = tag;
}
