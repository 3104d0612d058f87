// The content dumper: one diagnostic text file per check or training run, holding what the
// verdict engine looked at — section headings, named values and raw content — when the
// settings switch dumping on. A dumper that is off, or whose folder or file could not be made,
// answers every write with false and touches nothing, so callers never ask whether it is on.
//
// A dumper belongs to the one thread that runs its check; different dumpers may be made and
// used on different threads at the same time.
#pragma once

#include <cstdio>
#include <string_view>

#include "plugin/frame/host_string.h"
#include "sdk/tessel/types.h"
#include "sdk/yra/io.h"

namespace antispam_impl {

class CContentDumper {
 public:
  // Bounds of the formatted records and of the file name (terminators included). Text that
  // does not fit is cut at a character boundary, so that every record keeps its line end
  // and the file name keeps its number, time and extension.
  static constexpr size_t kLineBuffer = 1024;
  static constexpr size_t kSizeLineBuffer = 100;
  static constexpr size_t kFileNameBuffer = 100;  // characters
  static constexpr uint32_t kContentChunk = 4096;

  // `folder` is the settings' DumpFolder before the host expands it, `component_name` names
  // the caller in the file name, `enabled` is the settings' DumpContent. With `enabled` 0
  // nothing else happens: no host call, no folder, no file.
  CContentDumper(const tHostString& folder, const tHostString& component_name, tBOOL enabled);
  CContentDumper(const tHostString& folder, std::u16string_view component_name, tBOOL enabled);
  virtual ~CContentDumper();
  CContentDumper(const CContentDumper&) = delete;
  CContentDumper& operator=(const CContentDumper&) = delete;

  // "[name]\r\n".
  bool WriteSection(const tHostString& name);
  // "key = value\r\n".
  bool WriteValue(const char* key, const tHostString& value);
  // "[IO data, size = N]\r\n", the content's bytes as they are, "\r\n". Stops early at a read
  // that delivers nothing, whatever size the content reported. The content is a host data
  // stream (interface 10), or the same bytes seen through the component framework.
  bool WriteContent(hOBJECT content);
  bool WriteContent(yra::IIO* content);

  bool IsOn() const { return enabled_ != 0 && file_ != nullptr; }

 private:
  void Open(std::u16string_view component_name);
  void WriteBytes(std::string_view bytes);
  // ReadAt(offset, buffer, count) -> bytes delivered.
  template <class ReadAt>
  void WriteContentRecord(uint64_t size, ReadAt read_at);

  as::HostString folder_;
  tBOOL enabled_;
  std::FILE* file_ = nullptr;
};

// The result code of a failed Win32 directory creation: "file exists" (80) and "already
// exists" (183) both give errPlatformAlreadyExists, which the dumper takes as success.
tERROR Win32ErrorToResult(uint32_t win32_error);

// For tests only: the next file name made gets sequence number 1 again.
void ResetDumpSequenceForTesting();

}  // namespace antispam_impl
