/*
 * Brings a plug-in library into the process and starts it by calling its entry with the host's
 * root object. Load drops any earlier module, opens the new one through the platform's loader and
 * passes it to CallEntry, which has one variant per platform. A negative answer unloads the module
 * again; zero or more leaves it loaded.
 */
#include "host/runtime/loader.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/runtime/host.h"
#include "sdk/tessel/ids.h"

namespace host {
namespace {

#ifdef _WIN32
// The plug-in is started through the module's own entry point, found in its PE header, with
// the root object in the place of the module handle.
typedef BOOL(WINAPI* EntryFn)(HINSTANCE, DWORD, LPVOID);

// Follows e_lfanew from the DOS header to the NT headers. A wrong signature or a zero entry
// address gives null, which CallEntry turns into -1.
EntryFn FindEntry(void* module) {
  auto* base = static_cast<unsigned char*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE || !nt->OptionalHeader.AddressOfEntryPoint)
    return nullptr;
  return reinterpret_cast<EntryFn>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

int CallEntry(void* module, hOBJECT root, tERROR* slot) {
  EntryFn entry = FindEntry(module);
  return entry ? entry(reinterpret_cast<HINSTANCE>(root), ts::kEntryReasonLoad, slot) : -1;
}
#else
typedef int (*EntryFn)(void*, tDWORD, void*);

int CallEntry(void* module, hOBJECT root, tERROR* slot) {
  auto entry = reinterpret_cast<EntryFn>(dlsym(module, "TesselEntry"));
  return entry ? entry(root, ts::kEntryReasonLoad, slot) : -1;
}
#endif

}  // namespace

PluginLibrary::~PluginLibrary() {
  Unload();
}

bool PluginLibrary::Load(const std::string& path, Host& host) {
  Unload();
#ifdef _WIN32
  module_ = LoadLibraryA(path.c_str());
  if (!module_) {
    error_ = "cannot load " + path + ": error " + std::to_string(GetLastError());
    return false;
  }
#else
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    // dlerror may return null, which must not be appended to a string.
    const char* why = dlerror();
    error_ = "cannot load " + path + ": " + (why ? why : "unknown error");
    return false;
  }
#endif
  // Reset so that a result from an earlier Load cannot show through.
  result_slot_ = 0;
  entry_answer_ = CallEntry(module_, host.Root(), &result_slot_);
  if (entry_answer_ < 0) {
    error_ = path + " has no plug-in entry";
    Unload();
    return false;
  }
  return true;
}

void PluginLibrary::Unload() {
  if (!module_) return;
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(module_));
#else
  dlclose(module_);
#endif
  // Null makes a second Unload, such as the destructor's, do nothing.
  module_ = nullptr;
}

}  // namespace host
