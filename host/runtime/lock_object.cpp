#include "host/runtime/lock_object.h"

namespace host {

unsigned LockObject::OtherHolders(std::thread::id me) const {
  unsigned n = 0;
  for (const auto& [thread, holding] : holdings_)
    if (thread != me && !holding.order.empty()) ++n;
  return n;
}

bool LockObject::OtherWriter(std::thread::id me) const {
  for (const auto& [thread, holding] : holdings_)
    if (thread != me && holding.exclusive) return true;
  return false;
}

// Exclusive: no other thread may hold it in any mode, so a thread holding it shared alone may
// also take it exclusively. Shared: no other thread may hold it exclusively; a thread that
// already holds it in any mode gets it again at once, so that re-entry never deadlocks.
tERROR LockObject::Lock(bool exclusive) {
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  if (exclusive) {
    changed_.wait(lock, [&] { return OtherHolders(me) == 0; });
  } else {
    changed_.wait(lock, [&] { return !OtherWriter(me); });
  }
  Holding& mine = holdings_[me];
  mine.order.push_back(exclusive);
  ++(exclusive ? mine.exclusive : mine.shared);
  return ts::kOk;
}

tERROR LockObject::Unlock() {
  const auto me = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  auto it = holdings_.find(me);
  if (it == holdings_.end() || it->second.order.empty()) return ts::errNotLocked;
  Holding& mine = it->second;
  const bool exclusive = mine.order.back();
  mine.order.pop_back();
  --(exclusive ? mine.exclusive : mine.shared);
  if (mine.order.empty()) holdings_.erase(it);
  changed_.notify_all();
  return ts::kOk;
}

namespace {

LockObject* LockOf(hOBJECT obj) {
  Host* h = Host::Current();
  return h ? h->ImplAs<LockObject>(obj) : nullptr;
}

tERROR TS_CALL LockMethod(hOBJECT obj, tDWORD exclusive) {
  LockObject* l = LockOf(obj);
  return l ? l->Lock(exclusive != 0) : ts::errParameterInvalid;
}

tERROR TS_CALL UnlockMethod(hOBJECT obj, tDWORD) {
  LockObject* l = LockOf(obj);
  return l ? l->Unlock() : ts::errParameterInvalid;
}

constexpr tLockMethods kLockMethods = {&LockMethod, &UnlockMethod};

}  // namespace

const void* LockObjectClass::Methods() const {
  return &kLockMethods;
}

std::unique_ptr<HostClass::Impl> LockObjectClass::Create(hOBJECT) {
  return std::make_unique<LockObject>();
}

}  // namespace host
