// The record model: every structured value that crosses the host boundary is a record derived
// from cSerializable. Its virtual functions are the twelve record operations in slot order;
// there is deliberately no virtual destructor in that table, so records are destroyed through
// their own type (or through the host's registry, which knows it), never through a base pointer.
#pragma once

#include <type_traits>

#include "sdk/tessel/result_codes.h"
#include "sdk/tessel/types.h"

class cSerializable {
 public:
  static constexpr tDWORD kTypeId = 0xFFFFFFFF;

  cSerializable() = default;
  cSerializable(const cSerializable&) = delete;
  cSerializable& operator=(const cSerializable&) = delete;

  virtual tDWORD GetTypeId() const;                                            // 1
  virtual bool IsBasedOn(tDWORD type_id) const;                                // 2
  virtual tERROR Assign(const cSerializable& source, bool exact, bool merge);  // 3
  virtual tERROR AssignTo(cSerializable& target, bool exact) const;            // 4
  virtual tDWORD GetSize() const;                                              // 5
  virtual tDWORD Spare6();                                                     // 6
  virtual void Spare7();                                                       // 7
  virtual void Reset();                                                        // 8
  virtual void Spare9();                                                       // 9
  virtual void Spare10();                                                      // 10
  virtual tDWORD Spare11();                                                    // 11
  virtual tDWORD Spare12();                                                    // 12

  tDWORD Tag = 1;

 protected:
  ~cSerializable() = default;
};

namespace as::records {

// One level of a record type: T is the record, Base the level below, kId its type id. T
// supplies `tERROR CopyLevel(const T&)` for its own fields (the levels below are copied by
// theirs) and may supply `void MergeLevel(const T&)` where merging means something.
//
// Assign tests the source: a source based on kId is copied over every level of T (or merged);
// otherwise an exact request fails, and a plain one falls back to the level below, which copies
// only the fields that level and the ones under it hold.
template <class T, class Base, tDWORD kId>
class Record : public Base {
 public:
  static constexpr tDWORD kTypeId = kId;

  tDWORD GetTypeId() const override { return kId; }
  bool IsBasedOn(tDWORD type_id) const override {
    return type_id == kId || Base::IsBasedOn(type_id);
  }
  tERROR Assign(const cSerializable& source, bool exact, bool merge) override {
    if (source.IsBasedOn(kId)) {
      const T& s = static_cast<const T&>(source);
      if (&s == this) return ts::kOk;
      if (merge) {
        MergeAll(s);
        return ts::kOk;
      }
      return CopyAll(s);
    }
    if (exact) return ts::errRecordNotBased;
    if constexpr (std::is_same_v<Base, cSerializable>) {
      return ts::errObjectBadType;
    } else {
      return Base::Assign(source, false, merge);
    }
  }
  tERROR AssignTo(cSerializable& target, bool exact) const override {
    return target.Assign(*this, exact, false);
  }
  tDWORD GetSize() const override { return sizeof(T); }

  // Copies every level of `source` into this record, lowest first; the first failing level's
  // result is answered, and the levels after it are still copied. Kept out of line: inlined
  // into a caller that knows the source's real (unrelated) type, the copy behind the
  // IsBasedOn test looks to the optimiser like a read past that object.
  [[gnu::noinline]] tERROR CopyAll(const T& source) {
    tERROR err = ts::kOk;
    if constexpr (!std::is_same_v<Base, cSerializable>) err = Base::CopyAll(source);
    const tERROR own = static_cast<T*>(this)->CopyLevel(source);
    return err < 0 ? err : own;
  }
  void MergeAll(const T& source) {
    if constexpr (!std::is_same_v<Base, cSerializable>) Base::MergeAll(source);
    static_cast<T*>(this)->MergeLevel(source);
  }
  // Merging leaves a level untouched unless its type says otherwise.
  void MergeLevel(const T&) {}

 protected:
  Record() = default;
  ~Record() = default;
};

// Downcast that checks the record's type first; null when it is not based on T.
template <class T>
T* RecordCast(cSerializable* record) {
  return record && record->IsBasedOn(T::kTypeId) ? static_cast<T*>(record) : nullptr;
}
template <class T>
const T* RecordCast(const cSerializable* record) {
  return record && record->IsBasedOn(T::kTypeId) ? static_cast<const T*>(record) : nullptr;
}

}  // namespace as::records
