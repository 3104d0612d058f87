/*
 * Keeps the shared root and a counter of its changes in atomics, and finds host functions through
 * that root.
 */
#include "plugin/frame/root.h"

namespace as {
namespace {
std::atomic<hOBJECT> g_root{nullptr};
// Starts above the 0 of an unused HostFunction.
std::atomic<uint32_t> g_generation{1};
}  // namespace

hOBJECT Root() {
  return g_root.load(std::memory_order_acquire);
}

void SetRoot(hOBJECT root) {
  // Storing the same root again keeps cached functions valid.
  if (g_root.exchange(root, std::memory_order_acq_rel) != root)
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t RootGeneration() {
  return g_generation.load(std::memory_order_acquire);
}

tFuncPtr FindHostFunction(tDWORD iface, tDWORD number, tDWORD flags) {
  hOBJECT root = Root();
  if (!root) return nullptr;
  tFuncPtr fn = nullptr;
  if (root->sys->FindHostFunction(root, &fn, iface, number, flags) < 0) return nullptr;
  return fn;
}

}  // namespace as
