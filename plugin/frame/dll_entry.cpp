// The library's entry as the host calls it. On Windows that is the module's own entry point,
// reached with the root object in the place of the module handle and the result slot in the
// place of the reserved argument; on POSIX the host looks the entry up by name.
#include "plugin/frame/entry.h"

#ifdef _WIN32
#include "win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return as::PluginEntry(reinterpret_cast<hOBJECT>(module), reason, static_cast<tERROR*>(reserved));
}
#else
extern "C" __attribute__((visibility("default"))) int TesselEntry(void* module, tDWORD reason,
                                                                  void* reserved) {
  return as::PluginEntry(static_cast<hOBJECT>(module), reason, static_cast<tERROR*>(reserved));
}
#endif
