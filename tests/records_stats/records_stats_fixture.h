// Test support for the statistics, request, engine and report records: a host whose root is
// the plug-in's root for the test, a check that the host heap holds what it held before, and
// helpers that put and read text in host containers without going through the host's string
// functions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "plugin/frame/host_buffer.h"
#include "plugin/frame/host_string.h"
#include "plugin/records/serializable.h"
#include "tests/support/host_fixture.h"

class RecordsStatsTest : public HostFixture {
 protected:
  hOBJECT Root() const { return host_.Root(); }

 public:
  // ASCII text into a host string, in a buffer of exactly its length.
  static void Put(tHostString& str, std::string_view text) {
    as::StrFree(str);
    if (text.empty()) return;
    ASSERT_EQ(as::StrReserve(str, static_cast<tDWORD>(text.size())), 0);
    for (size_t i = 0; i < text.size(); ++i) str.data[i] = static_cast<tWCHAR>(text[i]);
    str.data[text.size()] = 0;
    str.length = static_cast<tDWORD>(text.size());
  }
  static void Put(tHostBlock& block, std::string_view bytes) {
    ASSERT_EQ(as::BufferResize(block, static_cast<tDWORD>(bytes.size())), 0);
    if (!bytes.empty()) std::memcpy(block.data, bytes.data(), bytes.size());
  }
  // The ASCII text of a host string or of UTF-16 text.
  static std::string Text(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  }
  static std::string Text(const tHostString& str) { return Text(as::StrView(str)); }
  static std::string Bytes(const tHostBlock& block) {
    return block.size ? std::string(static_cast<const char*>(block.data), block.size)
                      : std::string();
  }

  // A record the host creates through its registry, and gives back at the end of the scope.
  template <class T>
  class HostRecord {
   public:
    HostRecord() {
      void* record = nullptr;
      EXPECT_EQ(as::Root()->sys->NewRecord(as::Root(), T::kTypeId, &record), 0);
      record_ = static_cast<T*>(record);
    }
    ~HostRecord() {
      if (record_) as::Root()->sys->DeleteRecord(as::Root(), record_);
    }
    HostRecord(const HostRecord&) = delete;
    HostRecord& operator=(const HostRecord&) = delete;
    T* get() const { return record_; }
    T* operator->() const { return record_; }
    T& operator*() const { return *record_; }

   private:
    T* record_ = nullptr;
  };
};
