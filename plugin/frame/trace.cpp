/*
 * Passes a trace format and its arguments on to the host's output function, which is cached once
 * found.
 */
#include "plugin/frame/trace.h"

#include <cstdarg>

#include "plugin/frame/root.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace as {
namespace {
HostFunction<tTraceOutput> g_trace_output(ts::kHfTraceInterface, ts::kHfTraceOutput,
                                          ts::kHfTraceFlags);
}  // namespace

tERROR Trace(hOBJECT obj, tDWORD level, const char* format, ...) {
  if (!Root()) return ts::errUnexpected;
  tTraceOutput output = g_trace_output.Get();
  if (!output) return ts::errUnexpected;
  va_list args;
  // The host function takes a va_list, so nothing is formatted here.
  va_start(args, format);
  const tERROR err = output(obj, level, format, args);
  va_end(args);
  return err;
}

}  // namespace as
