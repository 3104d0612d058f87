// Tables of the single-byte code pages that MultiByteToWideChar takes.
#pragma once

#include "win32.h"

namespace win32_text {

// The characters of bytes 0x80..0xFF in a known single-byte code page, or null. Bytes below
// 0x80 are ASCII in every one of them.
const char16_t* SingleByteHigh(UINT code_page);

}  // namespace win32_text
