// The subset of Win32 that the plug-in calls, for POSIX builds. Names, types and semantics are
// those of Win32 so that plug-in code reads the same on both targets; only this subset exists.
// Every function is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef int32_t LONG;
typedef LONG* LPLONG;
typedef void* HANDLE;
typedef void* LPVOID;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef const char* LPCSTR;
typedef unsigned int UINT;
typedef size_t SIZE_T;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define WINAPI

// Only ever passed as null here: objects get default security and are not inheritable.
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Last-error codes set by this subset.
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_ALREADY_EXISTS 183
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_INVALID_FLAGS 1004
#define ERROR_NO_UNICODE_TRANSLATION 1113

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD code);

// Critical sections: recursive for the owning thread, as on Windows. The storage is opaque and
// large enough for a pthread recursive mutex on every supported POSIX target.
struct CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Kernel objects: events, semaphores and threads. A handle stays valid until CloseHandle; the
// object itself lives on while a thread still runs or a wait on it is in progress. Named
// objects do not exist here: a non-null name fails with ERROR_INVALID_PARAMETER.
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000
#define WAIT_ABANDONED 0x00000080  // only for mutexes, which this subset does not have
#define WAIT_TIMEOUT 258
#define WAIT_FAILED 0xFFFFFFFF

// A successful wait consumes what the object type says: an auto-reset event is reset, a
// semaphore count is taken; manual-reset events and finished threads stay signalled.
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
// Waits for any one of `count` objects (wait_all must be FALSE): WAIT_OBJECT_0 + the index of
// the signalled object (the lowest when several are), WAIT_TIMEOUT or WAIT_FAILED.
#define MAXIMUM_WAIT_OBJECTS 64
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                    DWORD milliseconds);
BOOL WINAPI CloseHandle(HANDLE object);

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                           LPCWSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);

// REQUIRES: 0 <= initial_count <= maximum_count, 0 < maximum_count (else ERROR_INVALID_PARAMETER).
HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial_count,
                               LONG maximum_count, LPCWSTR name);
// Adds release_count (> 0) to the count. A release that would pass the maximum changes nothing
// and fails with ERROR_TOO_MANY_POSTS; previous_count is written only on success.
BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count);

// Threads. The handle is signalled once the thread has ended: its start routine returned and
// its thread-local objects destroyed. Closing it neither stops nor detaches anything the thread
// still does. The stack size is left to the system and
// creation flags must be 0 (no suspended start).
#define STILL_ACTIVE 259
typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                           LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creation_flags,
                           LPDWORD thread_id);
// STILL_ACTIVE while the thread runs, then the start routine's result.
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
DWORD WINAPI GetCurrentThreadId();
void WINAPI Sleep(DWORD milliseconds);

// Text. Besides UTF-8 these single-byte code pages are known: windows-1250 to -1254 and -1257,
// iso-8859-1 to -9 and -15 (28591..28599, 28605), koi8-r (20866), koi8-u (21866), the DOS pages
// 437 and 866, and us-ascii (20127). Each decodes as on Windows, quirks included: a byte that
// its code page leaves undefined becomes a private-use character, and us-ascii folds 0x80..0xFF
// onto 0x00..0x7F. CP_ACP is windows-1252 here, whatever the process locale: it is what a
// Western Windows system answers, and it keeps the same bytes giving the same text on both
// targets. Any other code page fails with ERROR_INVALID_PARAMETER.
// The only flag taken is MB_ERR_INVALID_CHARS; without it an invalid UTF-8 sequence becomes
// U+FFFD (one per maximal ill-formed subpart), with it the call fails with
// ERROR_NO_UNICODE_TRANSLATION, as it does then for an undefined single byte and for the
// us-ascii byte 0xBF, which folds onto '?'. A destination length of 0 asks for the length
// needed; a source length of -1 converts up to and including the terminating null.
#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008

int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source, int source_length,
                               LPWSTR destination, int destination_length);
// TRUE for CP_UTF8 and the single-byte code pages above; CP_ACP is no code page of its own.
BOOL WINAPI IsValidCodePage(UINT code_page);

// Case mapping of Basic Latin, Latin-1, Latin Extended-A, Greek and Cyrillic; every other
// character is returned unchanged. Only characters that map to each other both ways change,
// as on Windows: final sigma, the micro sign, dotless i, dotted capital I and long s keep their
// form. A pointer whose high bits (above the low 16) are zero is taken as one character and
// the result is that character's mapping in the same form; otherwise the null-terminated string
// is converted in place and the pointer returned.
LPWSTR WINAPI CharUpperW(LPWSTR text);
LPWSTR WINAPI CharLowerW(LPWSTR text);

// Files. Paths are POSIX paths in UTF-16: '/' separates, a backslash is an ordinary character.
// Creates only the last level. Fails with ERROR_ALREADY_EXISTS when anything exists at the path,
// ERROR_PATH_NOT_FOUND when a parent is missing or not a folder, ERROR_ACCESS_DENIED otherwise.
BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);

// Local time.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1 = January
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

void WINAPI GetLocalTime(LPSYSTEMTIME time);

// Process heap.
HANDLE WINAPI GetProcessHeap();
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block);
#define HEAP_ZERO_MEMORY 0x00000008
