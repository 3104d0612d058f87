/*
 * Carries out the creation, copying and deletion of host records through the plug-in's root
 * object, and builds two owning types on that. OwnedRecord holds one record pointer,
 * OwnedRecordVector an array of them in a host block. Both null a pointer whose record they
 * delete, or shrink the counted size past it, so that no record is deleted twice. NewHostRecord
 * and CopyHostRecord need a root and answer errNotInitialized without one.
 */
#include "plugin/records/record_members.h"

#include "plugin/frame/root.h"

namespace as::records {
namespace {

// Four bytes on the 32-bit target, eight in a 64-bit build: a block of 12 bytes holds three
// records on the target.
constexpr tDWORD kSlotSize = static_cast<tDWORD>(sizeof(cSerializable*));

}  // namespace

void CopyString(tHostString& target, const tHostString& source) {
  // A failed copy keeps the old text (StrCopy does not touch the target when it cannot grow).
  StrCopy(target, source);
}

void CopyBuffer(tHostBlock& target, const tHostBlock& source) {
  BufferCopy(target, source);
}

tERROR NewHostRecord(tDWORD type_id, cSerializable** out) {
  *out = nullptr;
  hOBJECT root = Root();
  if (!root) return ts::errNotInitialized;
  void* record = nullptr;
  const tERROR err = root->sys->NewRecord(root, type_id, &record);
  if (ts::Failed(err)) return err;
  // Success without a record is turned into an error, so a successful result means that `*out` is
  // not null.
  if (!record) return ts::errObjectNotCreated;
  *out = static_cast<cSerializable*>(record);
  return err;
}

void DeleteHostRecord(cSerializable* record) {
  if (!record) return;
  if (hOBJECT root = Root()) root->sys->DeleteRecord(root, record);
}

tERROR CopyHostRecord(cSerializable** target, const cSerializable& source) {
  hOBJECT root = Root();
  if (!root) return ts::errNotInitialized;
  // The host works on a void pointer, so the pointer travels through a local. It is written back
  // whatever the result, because a null slot may have been filled by the call.
  void* slot = *target;
  const tERROR err = root->sys->CopyRecord(root, &slot, &source);
  *target = static_cast<cSerializable*>(slot);
  return err;
}

// ---- OwnedRecord -------------------------------------------------------------------------------

tERROR OwnedRecord::Create(tDWORD type_id) {
  Reset();
  return NewHostRecord(type_id, &record_);
}

void OwnedRecord::Reset() {
  DeleteHostRecord(record_);
  record_ = nullptr;
}

void OwnedRecord::Adopt(cSerializable* record) {
  // Without this test, adopting the record already held would delete it and then keep the dead
  // pointer.
  if (record == record_) return;
  Reset();
  record_ = record;
}

cSerializable* OwnedRecord::Release() {
  cSerializable* record = record_;
  record_ = nullptr;
  return record;
}

tERROR OwnedRecord::CopyFrom(const cSerializable* source) {
  // Covers a record copied onto itself as well as null onto null.
  if (source == record_) return ts::kOk;
  if (!source) {
    Reset();
    return ts::kOk;
  }
  // The host copies only between records of one type: a record of another type is replaced,
  // never converted.
  if (record_ && record_->GetTypeId() != source->GetTypeId()) Reset();
  return CopyHostRecord(&record_, *source);
}

// ---- OwnedRecordVector -------------------------------------------------------------------------

OwnedRecordVector::~OwnedRecordVector() {
  Resize(0);
  BlockFree(block_);
}

tDWORD OwnedRecordVector::Count() const {
  return block_.data ? block_.size / kSlotSize : 0;
}

cSerializable* OwnedRecordVector::At(tDWORD index) const {
  return index < Count() ? Slots()[index] : nullptr;
}

tERROR OwnedRecordVector::Resize(tDWORD count) {
  const tDWORD have = Count();
  if (count < have) {
    // Going from 5 records to 3 deletes positions 4 and 3 in that order. The size follows each
    // deletion, so Count stops short of the deleted slot; the memory itself stays reserved.
    for (tDWORD i = have; i > count; --i) {
      DeleteHostRecord(Slots()[i - 1]);
      block_.size = (i - 1) * kSlotSize;
    }
    return ts::kOk;
  }
  if (count == have) return ts::kOk;
  if (count > UINT32_MAX / kSlotSize) return ts::errNoMemory;  // the host counts in 32 bits
  if (const tERROR err = BufferReserve(block_, count * kSlotSize); ts::Failed(err)) return err;
  // The new slots are nulled before the size takes them in, since Reset and CopyFrom treat a
  // non-null slot as a live record.
  for (tDWORD i = have; i < count; ++i) Slots()[i] = nullptr;
  block_.size = count * kSlotSize;
  return ts::kOk;
}

tERROR OwnedRecordVector::Create(tDWORD index, tDWORD type_id) {
  if (index >= Count()) return ts::errBadIndex;
  Reset(index);
  return NewHostRecord(type_id, &Slots()[index]);
}

void OwnedRecordVector::Reset(tDWORD index) {
  if (index >= Count()) return;
  DeleteHostRecord(Slots()[index]);
  Slots()[index] = nullptr;
}

tERROR OwnedRecordVector::CopyFrom(const OwnedRecordVector& source, tDWORD item_type) {
  if (&source == this) return ts::kOk;
  const tDWORD count = source.Count();
  if (const tERROR err = Resize(count); ts::Failed(err)) return err;
  tERROR result = ts::kOk;
  for (tDWORD i = 0; i < count; ++i) {
    const cSerializable* from = source.At(i);
    // Whatever the target held at a position the source has no item for would survive the
    // copy as a stale item.
    if (!from || !from->IsBasedOn(item_type)) {
      Reset(i);
      continue;
    }
    cSerializable*& to = Slots()[i];
    // A record of another kind cannot take the copy; it makes room for a new item.
    if (to && !to->IsBasedOn(item_type)) Reset(i);
    // `to` refers to the slot itself, so it also reads null right after Reset(i), and one creation
    // serves both the empty and the emptied position. A failed creation leaves null there and is
    // not part of the result.
    if (!to && ts::Failed(NewHostRecord(item_type, &to))) continue;
    KeepFirstFailure(result, to->Assign(*from, false, false));
  }
  return result;
}

tERROR OwnedRecordVector::AppendCopy(const cSerializable& item, tDWORD item_type) {
  const tDWORD index = Count();
  if (const tERROR err = Resize(index + 1); ts::Failed(err)) return err;
  tERROR err = NewHostRecord(item_type, &Slots()[index]);
  if (ts::Succeeded(err)) err = Slots()[index]->Assign(item, false, false);
  // Takes the new position away again, which also deletes the record when it was created but
  // Assign failed.
  if (ts::Failed(err)) Resize(index);
  return ts::Failed(err) ? err : ts::kOk;
}

}  // namespace as::records
