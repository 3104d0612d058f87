// Process-info objects (interface 99): write the process id (pgPROCESS_ID), read the user the
// process runs as (pgPROCESS_USER_NAME). The host answers from its table of user names, which
// tests and the command-line host fill; a process it does not know gives errNotFound.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/runtime/host.h"

namespace host {

class ProcessInfoClass : public HostClass {
 public:
  // The class the host has registered (InstallMessageComponents), or null.
  static std::shared_ptr<ProcessInfoClass> Of(const Host& host);

  void SetUserName(tDWORD pid, std::u16string name);
  void ForgetUserName(tDWORD pid);
  std::optional<std::u16string> UserName(tDWORD pid) const;

  const void* Methods() const override { return nullptr; }  // properties only
  std::unique_ptr<Impl> Create(hOBJECT obj) override;

 private:
  mutable std::mutex mutex_;
  std::map<tDWORD, std::u16string> names_;
};

class ProcessInfo : public HostClass::Impl {
 public:
  explicit ProcessInfo(const ProcessInfoClass& table) : table_(table) {}

  std::optional<tERROR> GetText(tPROPID id, std::u16string& out) override;
  std::optional<uint64_t> GetScalar(tPROPID id) override;
  std::optional<tERROR> SetScalar(tPROPID id, uint64_t value) override;

 private:
  const ProcessInfoClass& table_;  // the class outlives its objects: the host holds both
  std::atomic<tDWORD> pid_{0};
};

}  // namespace host
