/*
 * Fills a SYSTEMTIME with local wall-clock time, taking the calendar fields and the milliseconds
 * from one reading of the realtime clock.
 */
#include <time.h>

#include "win32.h"

void WINAPI GetLocalTime(LPSYSTEMTIME time) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  // A leap second (tm_sec 60) has no place in SYSTEMTIME.
  time->wSecond = static_cast<WORD>(local.tm_sec < 60 ? local.tm_sec : 59);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}
