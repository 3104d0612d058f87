#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "win32.h"

namespace {

using namespace std::chrono;

// Local wall-clock time on a seconds scale of its own, to compare two readings of it.
seconds LocalSeconds(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  return date.time_since_epoch() + hours{hour} + minutes{minute} + seconds{second};
}

seconds LocalSecondsOf(std::time_t t) {
  std::tm local = *std::localtime(&t);
  return LocalSeconds(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday), local.tm_hour, local.tm_min,
                      local.tm_sec);
}

TEST(GetLocalTime, AgreesWithTheCLibraryLocalClock) {
  const std::time_t before = std::time(nullptr);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::time_t after = std::time(nullptr);

  ASSERT_GE(now.wMonth, 1);
  ASSERT_LE(now.wMonth, 12);
  sys_days date{std::chrono::year{now.wYear} / now.wMonth / now.wDay};
  ASSERT_TRUE(year_month_day(date).ok());
  EXPECT_EQ(now.wDayOfWeek, weekday(date).c_encoding());
  EXPECT_LT(now.wHour, 24);
  EXPECT_LT(now.wMinute, 60);
  EXPECT_LT(now.wSecond, 60);
  EXPECT_LT(now.wMilliseconds, 1000);

  // The two clocks may tick at different moments (and Windows' at a coarse step): a second of
  // slack on either side keeps the comparison about the conversion, not about timing.
  seconds reading =
      LocalSeconds(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  EXPECT_GE(reading, LocalSecondsOf(before) - seconds{1});
  EXPECT_LE(reading, LocalSecondsOf(after) + seconds{1});
}

}  // namespace
