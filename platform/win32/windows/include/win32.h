// On Windows the Win32 subset is the system's own.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The host ABI has operations of these names; the plug-in never calls the Win32 functions the
// macros stand for (it uses the W forms it needs by their full names).
#undef RegisterClass
#undef GetObject
#undef CreateEvent
#undef CreateSemaphore
