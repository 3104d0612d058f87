// The plug-in's one trace call and the marked format strings it takes.
#pragma once

#include <cstddef>

#include "sdk/tessel/object.h"

namespace as {

// Levels of trace lines (lower is more important).
constexpr tDWORD kTraceRegistration = 200;
constexpr tDWORD kTraceError = 300;
constexpr tDWORD kTraceWarning = 350;
constexpr tDWORD kTraceTask = 400;
constexpr tDWORD kTraceDetail = 500;
constexpr tDWORD kTraceProfiling = 600;

// The marker that precedes most stored formats; the trace output skips it.
inline constexpr unsigned char kFormatMarker[8] = {0x01, 0xD8, 0xAD, 0xFE, 0x9F, 0xDA, 0xC9, 0xBF};

template <size_t N>
struct MarkedFormat {
  char bytes[sizeof kFormatMarker + N];
  constexpr MarkedFormat(const char (&text)[N]) : bytes{} {
    for (size_t i = 0; i < sizeof kFormatMarker; ++i)
      bytes[i] = static_cast<char>(kFormatMarker[i]);
    for (size_t i = 0; i < N; ++i) bytes[sizeof kFormatMarker + i] = text[i];
  }
};

// Writes one line on behalf of `obj` through the host's trace output. Answers 0x80000040
// without a root object or when the host has no trace output function.
tERROR Trace(hOBJECT obj, tDWORD level, const char* format, ...);

}  // namespace as

// A format stored behind the marker; the pointer points at the marker.
#define AS_MARKED(text)                                             \
  ([]() -> const char* {                                            \
    static constexpr ::as::MarkedFormat<sizeof(text)> marked(text); \
    return marked.bytes;                                            \
  }())
