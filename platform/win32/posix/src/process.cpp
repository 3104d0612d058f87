/*
 * Keeps the last-error code separately for each thread and maps the process heap onto the C
 * allocator, ignoring the heap handle.
 */
#include <cstdlib>
#include <cstring>

#include "win32.h"

namespace {
thread_local DWORD t_last_error = 0;
// Any non-null value names the one process heap.
char g_process_heap_tag;
}  // namespace

DWORD WINAPI GetLastError() {
  return t_last_error;
}
void WINAPI SetLastError(DWORD code) {
  t_last_error = code;
}

HANDLE WINAPI GetProcessHeap() {
  return &g_process_heap_tag;
}

LPVOID WINAPI HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
  // Zero bytes are requested as one, because malloc(0) may return null, which callers would take
  // for failure.
  void* p = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes ? bytes : 1)
                                       : std::malloc(bytes ? bytes : 1);
  return p;
}

LPVOID WINAPI HeapReAlloc(HANDLE, DWORD, LPVOID block, SIZE_T bytes) {
  return std::realloc(block, bytes ? bytes : 1);
}

BOOL WINAPI HeapFree(HANDLE, DWORD, LPVOID block) {
  std::free(block);
  return TRUE;
}
