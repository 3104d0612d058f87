// The members a record owns and how each is copied and given back: host strings, byte buffers,
// records embedded by value, pointers to records the host created, vectors of records stored
// inline and vectors of pointers to host-created records.
//
// Records are never copied as C++ objects; Assign copies one existing record into another, so
// every owned member has an explicit copy here. Each member type frees what it owns in its C++
// destructor, which makes every level of a record release its members in reverse order of
// declaration, also when a constructor gives up half-way.
//
// Running out of host memory while a string or byte buffer member is copied leaves that member
// as it was: the record stays whole and the copy goes on with the next member. A vector that
// cannot grow makes a copy fail, with the host's result, and so does a per-user entry whose
// own record could not be copied.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#include "plugin/frame/host_buffer.h"
#include "plugin/frame/host_string.h"
#include "plugin/records/serializable.h"

namespace as::records {

// Copies of several members answer the first failure and still copy the rest.
inline void KeepFirstFailure(tERROR& result, tERROR err) {
  if (ts::Failed(err) && ts::Succeeded(result)) result = err;
}

// String members are as::HostString, byte buffer members as::HostBlock; both keep the
// three-word layout of the host's containers.
void CopyString(tHostString& target, const tHostString& source);
void CopyBuffer(tHostBlock& target, const tHostBlock& source);

// A record embedded by value is copied with its container: its fields, not its table or Tag.
template <class T>
tERROR CopyEmbedded(T& target, const T& source) {
  return &target == &source ? ts::kOk : target.CopyAll(source);
}
template <class T, size_t N>
tERROR CopyEmbedded(T (&target)[N], const T (&source)[N]) {
  tERROR result = ts::kOk;
  for (size_t i = 0; i < N; ++i) KeepFirstFailure(result, CopyEmbedded(target[i], source[i]));
  return result;
}

// The root's record operations. errNotInitialized without a root; `*out` is null after a
// failure.
tERROR NewHostRecord(tDWORD type_id, cSerializable** out);
void DeleteHostRecord(cSerializable* record);  // a null record is nothing to delete
// CopyRecord: creates a record of the source's type in a null `*target`, else copies into it.
tERROR CopyHostRecord(cSerializable** target, const cSerializable& source);

// Pointer to a record the host created (NewRecord), destroyed with DeleteRecord. One pointer
// word, like the raw member it stands for.
class OwnedRecord {
 public:
  OwnedRecord() = default;
  ~OwnedRecord() { Reset(); }
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;

  cSerializable* get() const { return record_; }
  cSerializable* operator->() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }
  // The held record as T, or null when there is none or it is not based on T.
  template <class T>
  T* As() const {
    return RecordCast<T>(record_);
  }

  // Replaces the held record by a new one of `type_id` with its defaults; null on failure.
  tERROR Create(tDWORD type_id);
  // Destroys the held record.
  void Reset();
  // Takes over a host-created record, destroying the one held before.
  void Adopt(cSerializable* record);
  cSerializable* Release();

  // This pointer becomes a copy of `source`: a null source destroys the held record; a held
  // record of another type is destroyed first and the host creates one of the source's type.
  // The host's result; after a failure the pointer may be null.
  tERROR CopyFrom(const cSerializable* source);

 private:
  cSerializable* record_ = nullptr;
};
static_assert(sizeof(OwnedRecord) == sizeof(void*));

// Host vector of records of type T stored one after another; the vector keeps the byte size,
// so the count is size / sizeof(T).
//
// The elements live in host memory that the host moves as bytes when it grows a vector, and a
// record holds nothing that points into itself, so growing and erasing move the elements'
// bytes rather than copying them: no string is copied (and none can be lost to a failed
// allocation) just because the vector moved.
template <class T>
class RecordVector {
 public:
  static constexpr tDWORD kItemSize = static_cast<tDWORD>(sizeof(T));

  RecordVector() = default;
  ~RecordVector() {
    Shrink(0);
    BlockFree(block_);
  }
  RecordVector(const RecordVector&) = delete;
  RecordVector& operator=(const RecordVector&) = delete;

  tDWORD Count() const { return block_.data ? block_.size / kItemSize : 0; }
  bool empty() const { return Count() == 0; }
  T* data() { return static_cast<T*>(block_.data); }
  const T* data() const { return static_cast<const T*>(block_.data); }
  T& operator[](tDWORD i) { return data()[i]; }
  const T& operator[](tDWORD i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + Count(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + Count(); }
  std::span<const T> items() const { return {data(), Count()}; }
  const tHostBlock& raw() const { return block_; }

  // The vector becomes as long as the source, each element a copy of the source's. Failing to
  // grow leaves it as it was and answers the host's result; otherwise the first element copy
  // that failed is answered and the other elements are still copied.
  tERROR CopyFrom(const RecordVector& source) {
    if (&source == this) return ts::kOk;
    const tDWORD count = source.Count();
    if (const tERROR err = Grow(count); ts::Failed(err)) return err;
    Shrink(count);
    tERROR result = ts::kOk;
    for (tDWORD i = 0; i < count; ++i) KeepFirstFailure(result, (*this)[i].CopyAll(source[i]));
    return result;
  }

  // A copy of `item` (which may be an element of this vector) goes behind the last element.
  tERROR Append(const T& item) {
    const tDWORD count = Count();
    const bool inside = count != 0 && &item >= begin() && &item < end();
    const tDWORD inside_index = inside ? static_cast<tDWORD>(&item - begin()) : 0;
    if (const tERROR err = Reserve(count + count / 2 + 1); ts::Failed(err)) return err;
    if (const tERROR err = Grow(count + 1); ts::Failed(err)) return err;
    return (*this)[count].CopyAll(inside ? (*this)[inside_index] : item);
  }

  // Destroys the element at `index`; the ones behind it move up by one place.
  void EraseAt(tDWORD index) {
    const tDWORD count = Count();
    if (index >= count) return;
    (*this)[index].T::~T();  // the element type exactly: records have no virtual destructor
    std::memmove(static_cast<void*>(data() + index), static_cast<const void*>(data() + index + 1),
                 size_t{count - index - 1} * kItemSize);
    block_.size -= kItemSize;
  }

  // Destroys every element; the memory stays for what comes next.
  void Clear() { Shrink(0); }

 private:
  tERROR Reserve(tDWORD count) {
    if (count > UINT32_MAX / kItemSize) return ts::errNoMemory;  // the host counts in 32 bits
    return BufferReserve(block_, count * kItemSize);
  }
  // At least `count` elements: those added have their defaults.
  tERROR Grow(tDWORD count) {
    const tDWORD have = Count();
    if (count <= have) return ts::kOk;
    if (const tERROR err = Reserve(count); ts::Failed(err)) return err;
    for (tDWORD i = have; i < count; ++i) {
      new (static_cast<void*>(data() + i)) T();
      block_.size = (i + 1) * kItemSize;
    }
    return ts::kOk;
  }
  // At most `count` elements: the last ones are destroyed, last first.
  void Shrink(tDWORD count) {
    for (tDWORD i = Count(); i > count; --i) {
      (*this)[i - 1].T::~T();
      block_.size = (i - 1) * kItemSize;
    }
  }

  tHostBlock block_{};
};

// Host vector of pointers to records the host created. The destructor destroys every element
// with DeleteRecord and frees the array.
//
// An element is one pointer: a 32-bit word on the target, where this is exactly the host's
// vector of words; the native build keeps its 8-byte pointers in the same way.
class OwnedRecordVector {
 public:
  OwnedRecordVector() = default;
  ~OwnedRecordVector();
  OwnedRecordVector(const OwnedRecordVector&) = delete;
  OwnedRecordVector& operator=(const OwnedRecordVector&) = delete;

  tDWORD Count() const;
  // Null past the end, and where the vector holds no record.
  cSerializable* At(tDWORD index) const;
  template <class T>
  T* ItemAs(tDWORD index) const {
    return RecordCast<T>(At(index));
  }
  const tHostBlock& raw() const { return block_; }

  // New positions are null; positions beyond `count` have their records destroyed.
  tERROR Resize(tDWORD count);
  // The position holds a new record of `type_id` with its defaults (null on failure).
  tERROR Create(tDWORD index, tDWORD type_id);
  // The record at the position is destroyed; the position stays, null.
  void Reset(tDWORD index);

  // The vector becomes as long as the source. At every position a source element based on
  // `item_type` is copied into the element, which is created with NewRecord(item_type) when
  // it is null or not based on `item_type` (if that fails it stays null and the copy goes on);
  // any other source element, null included, makes the element null. A vector that cannot
  // grow fails the copy, with the host's result, and so does an element whose copy failed
  // (the first such failure, after every other element was copied).
  tERROR CopyFrom(const OwnedRecordVector& source, tDWORD item_type);

  // Grows by one position holding a new record of `item_type` into which `item` is copied.
  // On any failure the vector is left as it was and the failure is answered.
  tERROR AppendCopy(const cSerializable& item, tDWORD item_type);

 private:
  cSerializable** Slots() const { return static_cast<cSerializable**>(block_.data); }

  tHostBlock block_{};
};
static_assert(sizeof(OwnedRecordVector) == sizeof(tHostBlock));

}  // namespace as::records
