// The host's renderer of trace formats: printf-style formats of narrow text with the
// directives the plug-in writes, rendered to UTF-8 the same way on every target.
//
// - A format that begins with the 8-byte marker 01 D8 AD FE 9F DA C9 BF is read after it.
// - %s narrow text, %S UTF-16 text (char16_t*, also where wchar_t is 32 bits); null prints
//   "(null)". %c one byte (a zero byte prints nothing).
// - %d %i %u %x %X take 32 bits; %I64d %I64u %I64x %I64X take 64 bits. Flags '-', '0', '+',
//   ' ', '#' and a width up to 256 apply as in printf ('0' and '+', ' ', '#' to numbers only).
// - %p prints "0x" and the address in lower-case hex, zero-padded to the pointer's width.
// - %terr takes a 32-bit result code and prints "0x8000004c (Not found)": the code as 0x%08x,
//   then its text in parentheses when a text function is given and knows the code.
// - %% prints one '%'.
// Anything else after a '%' (an unknown letter, %l, %I64 without a conversion, a precision, a
// '%' at the very end) is printed as it stands and takes no argument, so that one bad directive
// cannot shift the arguments of the ones after it.
#pragma once

#include <cstdarg>
#include <string>

#include "sdk/tessel/types.h"

namespace host {

// Text of a result code; empty when the code is unknown. The runtime passes its table in.
using ResultTextFn = std::u16string (*)(tERROR);

std::string RenderTrace(const char* format, va_list args, ResultTextFn result_text = nullptr);

}  // namespace host
