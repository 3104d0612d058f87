#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "win32.h"
#include "win32_test_support.h"

using win32_test::kWaitObject0;
using win32_test::kWaitTimeout;

namespace {

struct Worker {
  DWORD result = 0;
  HANDLE go = nullptr;    // when set, the routine waits for it before finishing
  HANDLE done = nullptr;  // when set, the routine signals it as its last act
  DWORD seen_id = 0;
};

DWORD WINAPI RunWorker(LPVOID parameter) {
  auto* worker = static_cast<Worker*>(parameter);
  worker->seen_id = GetCurrentThreadId();
  if (worker->go) WaitForSingleObject(worker->go, INFINITE);
  // The owner may drop the worker as soon as done is signalled: take what is needed first.
  DWORD result = worker->result;
  if (worker->done) SetEvent(worker->done);
  return result;
}

TEST(Thread, RunsTheRoutineOnItsOwnThreadAndKeepsItsResult) {
  Worker workers[3];
  workers[0].result = 0;
  workers[1].result = 7;
  workers[2].result = 0xDEADBEEF;
  HANDLE handles[3] = {};
  DWORD ids[3] = {};
  for (int i = 0; i < 3; ++i) {
    handles[i] = CreateThread(nullptr, 0, RunWorker, &workers[i], 0, &ids[i]);
    ASSERT_NE(handles[i], nullptr);
  }
  std::set<DWORD> distinct{GetCurrentThreadId()};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(WaitForSingleObject(handles[i], INFINITE), kWaitObject0);
    EXPECT_EQ(workers[i].seen_id, ids[i]);  // the reported id is the thread's own
    distinct.insert(ids[i]);
    DWORD code = 1;
    ASSERT_TRUE(GetExitCodeThread(handles[i], &code));
    EXPECT_EQ(code, workers[i].result);
    EXPECT_EQ(WaitForSingleObject(handles[i], 0), kWaitObject0);  // a finished thread stays so
    EXPECT_TRUE(CloseHandle(handles[i]));
  }
  EXPECT_EQ(distinct.size(), 4u);
}

TEST(Thread, HandleIsNotSignalledWhileTheRoutineRuns) {
  Worker worker;
  worker.result = 3;
  worker.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(worker.go, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, RunWorker, &worker, 0, nullptr);
  ASSERT_NE(thread, nullptr);

  EXPECT_EQ(WaitForSingleObject(thread, 0), kWaitTimeout);
  EXPECT_EQ(WaitForSingleObject(thread, 20), kWaitTimeout);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, DWORD{STILL_ACTIVE});

  ASSERT_TRUE(SetEvent(worker.go));
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), kWaitObject0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_TRUE(CloseHandle(worker.go));
}

// A thread's exit runs code after its routine returns (here a thread-local destructor that
// takes its time); a waiter that goes on to unload that code must find it over.
std::atomic<bool> g_exit_work_done{false};

struct SlowExitWork {
  ~SlowExitWork() {
    Sleep(50);
    g_exit_work_done = true;
  }
};

DWORD WINAPI RunWithSlowExit(LPVOID) {
  thread_local SlowExitWork work;
  (void)&work;
  return 0;
}

TEST(Thread, AWaitReturnsOnlyOnceTheThreadHasEnded) {
  for (const bool multiple : {false, true}) {
    SCOPED_TRACE(multiple ? "WaitForMultipleObjects" : "WaitForSingleObject");
    g_exit_work_done = false;
    HANDLE thread = CreateThread(nullptr, 0, RunWithSlowExit, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(multiple ? WaitForMultipleObjects(1, &thread, FALSE, INFINITE)
                       : WaitForSingleObject(thread, INFINITE),
              kWaitObject0);
    EXPECT_TRUE(g_exit_work_done);
    EXPECT_TRUE(CloseHandle(thread));
  }
}

TEST(Thread, ClosingTheHandleLeavesTheThreadRunning) {
  Worker worker;
  worker.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  worker.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(worker.go, nullptr);
  ASSERT_NE(worker.done, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, RunWorker, &worker, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));

  ASSERT_TRUE(SetEvent(worker.go));
  ASSERT_EQ(WaitForSingleObject(worker.done, INFINITE), kWaitObject0);
  EXPECT_EQ(worker.seen_id, id);
  EXPECT_TRUE(CloseHandle(worker.go));
  EXPECT_TRUE(CloseHandle(worker.done));
}

}  // namespace
