#include "plugin/task/task.h"

#include "sdk/tessel/result_codes.h"

namespace ot::antispam {

// The task's working parts (settings, filter manager, subscriptions) are not built yet: every
// operation answers "Not implemented" so that a host sees a plain failure, never a success.
CTask::CTask(const tObjectHeader& header) : as::cObjectImpl(header) {}
CTask::~CTask() = default;

tERROR CTask::SetSettings(const cSerializable*) {
  return ts::errNotImplemented;
}
tERROR CTask::GetSettings(cSerializable*) {
  return ts::errNotImplemented;
}
tERROR CTask::Reserved3() {
  return ts::errNotImplemented;
}
tERROR CTask::SetState(tDWORD) {
  return ts::errNotImplemented;
}
tERROR CTask::GetStatistics(cSerializable*) {
  return ts::errNotImplemented;
}
yra::result_t CTask::CheckInstalledComponent() {
  return ts::errNotImplemented;
}
yra::result_t CTask::ComponentInstalled() {
  return ts::errNotImplemented;
}

tERROR CTask::OnInitDone() {
  return ts::kOk;
}
tERROR CTask::OnClosing() {
  return ts::kOk;
}
tERROR CTask::OnMessage(tDWORD, tDWORD, hOBJECT, hOBJECT, void*, tDWORD*) {
  return ts::kOk;
}

}  // namespace ot::antispam
