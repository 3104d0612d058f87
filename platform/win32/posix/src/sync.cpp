/*
 * Builds critical sections from recursive pthread mutexes placed inside the caller's opaque
 * storage, so InitializeCriticalSection must come before any other call on it.
 */
#include <pthread.h>

#include <new>

#include "win32.h"

namespace {
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque));
pthread_mutex_t* MutexOf(LPCRITICAL_SECTION cs) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->opaque));
}
}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Without the recursive type, a thread entering a section it already owns could block itself.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (cs->opaque) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_destroy(MutexOf(cs));
}
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_lock(MutexOf(cs));
}
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_unlock(MutexOf(cs));
}
