// The metadata resource (type 10, id 1) that lets the host list the plug-in and its classes
// without running its code. Built at compile time from the same constants the class
// registration uses, so the resource, the registration and the property tables agree.
#pragma once

#include <array>
#include <cstdint>

#include "plugin/frame/md5.h"
#include "sdk/tessel/ids.h"

namespace as {

constexpr size_t kMetadataSize = 158;
constexpr size_t kMetadataDigestOffset = 142;
using Metadata = std::array<uint8_t, kMetadataSize>;

namespace detail {
struct MetadataWriter {
  Metadata bytes{};
  size_t at = 0;
  constexpr void Word(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at++] = static_cast<uint8_t>(v >> (8 * i));
  }
  constexpr void Bytes(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes[at++] = static_cast<uint8_t>(s[i]);
  }
  constexpr void ClassRecord(tDWORD constant_props, tIID iid) {
    Word(36);  // length of a class record
    Word(constant_props);
    Word(ts::PID_ANTISPAM);
    Word(ts::kClassSubtype);
    Word(ts::kClassVersion);
    Word(ts::kClassOrigin);
    Word(0);
    Word(0);
    Word(iid);
    Word(0xFFFFFFF4);
  }
};
}  // namespace detail

constexpr Metadata BuildMetadata() {
  detail::MetadataWriter w;
  w.Bytes("Tessel\0metadata\0", 16);
  w.Word(20);  // length of the plug-in record
  w.Word(2);   // class records
  w.Word(0);
  w.Word(0);
  w.Word(ts::PID_ANTISPAM);
  w.Word(0xFFFFFFF4);
  w.ClassRecord(0, ts::IID_ANTISPAMFILTER);
  w.ClassRecord(2, ts::IID_TASK);
  w.Word(ts::pgTASK_CONST_1);
  w.Word(4);
  w.Word(1);
  w.Word(ts::pgTASK_CONST_STR);
  w.Word(2);
  w.Bytes("1", 2);
  const Md5Digest digest = Md5(w.bytes.data(), w.at);
  for (uint8_t b : digest) w.bytes[w.at++] = b;
  return w.bytes;
}

inline constexpr Metadata kMetadata = BuildMetadata();
static_assert(kMetadata[kMetadataDigestOffset - 1] == 0 &&
              kMetadata[kMetadataDigestOffset - 2] == '1');

}  // namespace as
