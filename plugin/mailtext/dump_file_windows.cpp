/*
 * Opens dump files for Windows builds; on other targets it compiles to nothing.
 */
#ifdef _WIN32

#include <wchar.h>

#include "plugin/mailtext/dump_file.h"

namespace antispam_impl {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide paths are UTF-16 on Windows");

std::FILE* OpenDumpFile(const std::u16string& path) {
  // Without "b", a written "\r\n" would reach the disk as "\r\r\n".
  return ::_wfopen(reinterpret_cast<const wchar_t*>(path.c_str()), L"wb");
}

}  // namespace antispam_impl

#endif  // _WIN32
