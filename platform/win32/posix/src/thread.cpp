#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <new>
#include <thread>

#include "kernel_object.h"
#include "win32.h"

namespace {

// The handle answers a wait only once the system thread has ended, as on Windows: the end of
// Run and of the thread's own exit (its thread-local destructors) is code of whichever library
// holds this file, and a waiter that goes on to unload that library must find it all done.
class Thread final : public win32::KernelObject {
 public:
  ~Thread() override {
    if (!system_thread_.joinable()) return;
    // The last reference can be the thread's own, dropped at the end of Run.
    if (system_thread_.get_id() == std::this_thread::get_id())
      system_thread_.detach();
    else
      system_thread_.join();
  }

  void Start(LPTHREAD_START_ROUTINE start, LPVOID parameter) {
    system_thread_ = std::thread([this, start, parameter] { Run(start, parameter); });
  }

  void Settle() override {
    std::lock_guard lock(join_mutex_);
    if (system_thread_.joinable() && system_thread_.get_id() != std::this_thread::get_id())
      system_thread_.join();
  }

  // Body of the new thread. The thread holds its own reference, so the object outlives a handle
  // closed while the routine still runs.
  void Run(LPTHREAD_START_ROUTINE start, LPVOID parameter) {
    {
      std::lock_guard lock(mutex_);
      id_ = GetCurrentThreadId();
      changed_.notify_all();
    }
    DWORD exit_code = start(parameter);
    {
      std::lock_guard lock(mutex_);
      exit_code_ = exit_code;
      finished_ = true;
      changed_.notify_all();
    }
    NotifyAnyWaiters();
    Release();
  }

  // The creator learns the id only once the thread runs, as the id is the system's own.
  DWORD WaitForId() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return id_ != 0; });
    return id_;
  }

  DWORD ExitCode() {
    std::lock_guard lock(mutex_);
    return finished_ ? exit_code_ : STILL_ACTIVE;
  }

 private:
  bool IsSignalled() const override { return finished_; }

  DWORD id_ = 0;
  DWORD exit_code_ = 0;
  bool finished_ = false;
  std::mutex join_mutex_;  // one waiter joins, the others wait for it
  std::thread system_thread_;
};

}  // namespace

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD creation_flags, LPDWORD thread_id) {
  if (!start || creation_flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* thread = new (std::nothrow) Thread;
  if (!thread) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->AddRef();  // the running thread's reference
  try {
    thread->Start(start, parameter);
  } catch (const std::exception&) {  // no thread, or no memory for its start
    thread->Release();
    thread->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (thread_id) *thread_id = thread->WaitForId();
  return thread->AsHandle();
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  auto* target = win32::ObjectOf<Thread>(thread);
  if (!target) return FALSE;
  *exit_code = target->ExitCode();
  return TRUE;
}

DWORD WINAPI GetCurrentThreadId() {
  return static_cast<DWORD>(::syscall(SYS_gettid));
}

void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // Sleep(INFINITE) never returns.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  } while (milliseconds == INFINITE);
}
