// A host with message streams and views, and the few calls the tests make on them through the
// host ABI, as the filter makes them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/components/message_stream.h"
#include "host/runtime/host.h"
#include "sdk/tessel/io.h"

namespace host_message_test {

inline std::string ReadFixture(const std::string& name) {
  std::ifstream file(AS_SOURCE_DIR "/tests/fixtures/host_message/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class MessageHost : public ::testing::Test {
 public:
  hOBJECT Stream(std::string bytes) {
    hOBJECT io = nullptr;
    EXPECT_EQ(host::MessageStream::Create(host, root, std::move(bytes), &io), ts::kOk);
    return io;
  }
  hOBJECT View(hOBJECT io) {
    hOBJECT os = nullptr;
    EXPECT_EQ(sys->CreateObjectQuick(io, &os, ts::IID_OS, ts::PID_MSOE, 0), ts::kOk);
    return os;
  }

  // A string property in UTF-16, asked for the way the plug-in asks: size first, then the text.
  std::u16string Text(hOBJECT obj, tPROPID id, tERROR expect = ts::kOk) {
    tDWORD size = 0;
    sys->GetString(obj, &size, id, nullptr, 0, ts::cpUnicode);
    std::u16string text(size / 2, u'\0');
    EXPECT_EQ(sys->GetString(obj, &size, id, text.data(), size, ts::cpUnicode), expect);
    if (!text.empty()) text.pop_back();  // the terminator
    return text;
  }
  std::string Narrow(hOBJECT obj, tPROPID id) {
    tDWORD size = 0;
    sys->GetString(obj, &size, id, nullptr, 0, ts::cpAnsi);
    std::string text(size, '\0');
    EXPECT_EQ(sys->GetString(obj, &size, id, text.data(), size, ts::cpAnsi), ts::kOk);
    if (!text.empty()) text.pop_back();
    return text;
  }
  tERROR Set(hOBJECT obj, tPROPID id, const std::u16string& text) {
    return sys->SetString(obj, nullptr, id, text.c_str(),
                          static_cast<tDWORD>(text.size() * sizeof(char16_t)), ts::cpUnicode);
  }

  static const tIOMethods* Io(hOBJECT io) { return ts::MethodsOf<tIOMethods>(io); }
  // The stream's whole content as a reader sees it.
  std::string Read(hOBJECT io) {
    tQWORD size = 0;
    EXPECT_EQ(Io(io)->GetSize(io, &size), ts::kOk);
    std::string bytes(size, '\0');
    tDWORD got = 0;
    EXPECT_EQ(Io(io)->SeekRead(io, &got, 0, bytes.data(), static_cast<tDWORD>(size)), ts::kOk);
    EXPECT_EQ(got, size);
    return bytes;
  }
  // What a flush writes back.
  std::string Flush(hOBJECT io) {
    EXPECT_EQ(Io(io)->Flush(io), ts::kOk);
    return host::MessageStream::Of(io)->Flushed().value_or("(nothing flushed)");
  }

  host::Host host;
  hOBJECT root = host.Root();
  const tHostServices* sys = root->sys;
};

}  // namespace host_message_test
