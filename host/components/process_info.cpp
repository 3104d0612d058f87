/*
 * Keeps user names by process id in one table owned by the class. A ProcessInfo object holds just
 * a pid and looks the name up at each read, so a name set or forgotten later shows on existing
 * objects too.
 */
#include "host/components/process_info.h"

namespace host {

// The cast also gives null when the class registered for this interface is of another type.
std::shared_ptr<ProcessInfoClass> ProcessInfoClass::Of(const Host& host) {
  return std::dynamic_pointer_cast<ProcessInfoClass>(host.HostClassOf(ts::IID_PROCESS));
}

void ProcessInfoClass::SetUserName(tDWORD pid, std::u16string name) {
  std::lock_guard lock(mutex_);
  names_[pid] = std::move(name);
}

void ProcessInfoClass::ForgetUserName(tDWORD pid) {
  std::lock_guard lock(mutex_);
  names_.erase(pid);
}

std::optional<std::u16string> ProcessInfoClass::UserName(tDWORD pid) const {
  std::lock_guard lock(mutex_);
  auto it = names_.find(pid);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<HostClass::Impl> ProcessInfoClass::Create(hOBJECT) {
  return std::make_unique<ProcessInfo>(*this);
}

std::optional<tERROR> ProcessInfo::GetText(tPROPID id, std::u16string& out) {
  if (id != ts::pgPROCESS_USER_NAME) return std::nullopt;
  std::optional<std::u16string> name = table_.UserName(pid_.load());
  if (!name) return ts::errNotFound;
  out = std::move(*name);
  return ts::kOk;
}

std::optional<uint64_t> ProcessInfo::GetScalar(tPROPID id) {
  if (id != ts::pgPROCESS_ID) return std::nullopt;
  return pid_.load();
}

std::optional<tERROR> ProcessInfo::SetScalar(tPROPID id, uint64_t value) {
  if (id != ts::pgPROCESS_ID) return std::nullopt;
  // The pid is not looked up here; an unknown one shows as errNotFound when the name is read.
  pid_.store(static_cast<tDWORD>(value));
  return ts::kOk;
}

}  // namespace host
