// A worker thread with a stop event. The derived class supplies the body (Run), which watches
// the stop event; Stop signals it and waits for the body to return.
#pragma once

#include <mutex>

#include "sdk/tessel/types.h"
#include "win32.h"

namespace ot::antispam {

class CThreadImp {
 public:
  CThreadImp();
  // Derived classes stop the thread in their own destructor, before the members Run uses die.
  virtual ~CThreadImp();
  CThreadImp(const CThreadImp&) = delete;
  CThreadImp& operator=(const CThreadImp&) = delete;

  // 0x80000040 if a thread runs already, 0x80000041 without a stop event or a thread; the name
  // is not applied to the thread.
  virtual tERROR Start(const char* name);
  // Always 0.
  virtual tERROR Stop();

 protected:
  virtual tDWORD Run() = 0;
  HANDLE stop_event() const { return stop_event_; }

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);

  HANDLE stop_event_;
  // Start runs on the thread of a first use, Stop on the thread that ends the owner; the
  // handle passes between them under this mutex, held by Stop until the thread has ended.
  std::mutex thread_mutex_;
  HANDLE thread_ = nullptr;
};

}  // namespace ot::antispam
