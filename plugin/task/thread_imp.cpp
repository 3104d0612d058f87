/*
 * Runs one worker at a time: Start creates a thread that enters the derived Run through
 * ThreadMain, and Stop signals it, waits and closes its handle.
 */
#include "plugin/task/thread_imp.h"

#include "sdk/tessel/result_codes.h"

namespace ot::antispam {

CThreadImp::CThreadImp() : stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CThreadImp::~CThreadImp() {
  Stop();
  if (stop_event_) CloseHandle(stop_event_);
}

tERROR CThreadImp::Start(const char*) {
  std::lock_guard lock(thread_mutex_);
  // A worker whose Run has returned by itself still counts here, as only Stop clears the handle.
  if (thread_) return ts::errUnexpected;
  if (!stop_event_) return ts::errNoMemory;
  // The event is manual-reset and stays signalled after Stop; a restarted worker would otherwise
  // see the old request.
  ResetEvent(stop_event_);
  thread_ = CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr);
  return thread_ ? ts::kOk : ts::errNoMemory;
}

tERROR CThreadImp::Stop() {
  std::lock_guard lock(thread_mutex_);
  if (thread_ && stop_event_) {
    SetEvent(stop_event_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  return ts::kOk;
}

DWORD WINAPI CThreadImp::ThreadMain(LPVOID self) {
  return static_cast<CThreadImp*>(self)->Run();
}

}  // namespace ot::antispam
