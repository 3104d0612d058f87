// Lock objects (interface 17): a reader/writer lock that the thread holding it may take again.
// Lock(1) takes it exclusively, Lock(0) shared; every Lock is matched by one Unlock.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "host/runtime/host.h"

namespace host {

class LockObject : public HostClass::Impl {
 public:
  tERROR Lock(bool exclusive);
  tERROR Unlock();

 private:
  // What one thread holds: how many of its open holds are shared and exclusive, and the
  // modes in the order taken, so that each Unlock ends the most recent hold.
  struct Holding {
    unsigned shared = 0;
    unsigned exclusive = 0;
    std::vector<bool> order;  // true: exclusive
  };
  unsigned OtherHolders(std::thread::id me) const;
  bool OtherWriter(std::thread::id me) const;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::thread::id, Holding> holdings_;
};

class LockObjectClass : public HostClass {
 public:
  const void* Methods() const override;
  std::unique_ptr<Impl> Create(hOBJECT obj) override;
};

}  // namespace host
