#include "plugin/frame/root.h"

namespace as {
namespace {
std::atomic<hOBJECT> g_root{nullptr};
}  // namespace

hOBJECT Root() { return g_root.load(std::memory_order_acquire); }
void SetRoot(hOBJECT root) { g_root.store(root, std::memory_order_release); }

tFuncPtr FindHostFunction(tDWORD iface, tDWORD number, tDWORD flags) {
  hOBJECT root = Root();
  if (!root) return nullptr;
  tFuncPtr fn = nullptr;
  if (root->sys->FindHostFunction(root, &fn, iface, number, flags) < 0) return nullptr;
  return fn;
}

}  // namespace as
