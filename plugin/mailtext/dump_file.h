// Opening a dump file by its UTF-16 path with the C runtime, the one place where the two
// targets differ: Windows takes the wide path as it is, POSIX file systems take UTF-8.
#pragma once

#include <cstdio>
#include <string>

namespace antispam_impl {

// The file created (or emptied) for writing without text translation, or null.
// REQUIRES: no zero character inside `path`.
std::FILE* OpenDumpFile(const std::u16string& path);

}  // namespace antispam_impl
