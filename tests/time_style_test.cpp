#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/posix/time_style.h"

namespace zendrik::posix {
namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  std::mktime(&t);  // fills in the weekday, which some locale formats print
  return t;
}

struct StyleCase {
  const char* locale;
  std::tm time;
  const char* date;
  const char* clock;
};

TEST(TimeStyle, DateAndTimeOfTheHeader) {
  const StyleCase cases[] = {
      // No user setting: m/d/yy and h:mm:ss on a 12-hour clock with am/pm.
      {"C", At(2026, 12, 3, 15, 4, 5), "12/3/26", "3:04:05 pm"},
      {"POSIX", At(2009, 1, 31, 0, 0, 0), "1/31/09", "12:00:00 am"},
      {"C.UTF-8", At(2030, 10, 10, 12, 30, 59), "10/10/30", "12:30:59 pm"},
      {"", At(2026, 7, 4, 9, 59, 1), "7/4/26", "9:59:01 am"},
      {"no_SUCH.locale", At(2026, 7, 4, 23, 59, 59), "7/4/26", "11:59:59 pm"},
      // The user's locale: its date format and its time format with seconds.
      {"en_US.UTF-8", At(2026, 12, 3, 15, 4, 5), "12/03/2026", "03:04:05 PM"},
      {"de_DE.UTF-8", At(2026, 12, 3, 15, 4, 5), "03.12.2026", "15:04:05"},
  };
  for (const auto& c : cases) {
    const std::string name = c.locale;
    const bool fallback = name.empty() || name == "C" || name == "POSIX" ||
                          name.rfind("C.", 0) == 0 || name == "no_SUCH.locale";
    if (!fallback && !TimeStyle::Installed(name)) {
      std::printf("locale %s is not installed; case skipped\n", c.locale);
      continue;
    }
    const TimeStyle style = TimeStyle::Named(name);
    EXPECT_EQ(style.Fallback(), fallback) << name;
    EXPECT_EQ(style.Date(c.time), c.date) << name;
    EXPECT_EQ(style.Time(c.time), c.clock) << name;
  }
}

TEST(TimeStyle, EnvironmentOrder) {
  // LC_ALL wins over LC_TIME, which wins over LANG; empty values are skipped.
  const std::tm t = At(2026, 12, 3, 15, 4, 5);
  ::setenv("LANG", "C", 1);
  ::setenv("LC_TIME", "", 1);
  ::setenv("LC_ALL", "", 1);
  EXPECT_EQ(TimeStyle::FromEnvironment().Time(t), "3:04:05 pm");
  if (TimeStyle::Installed("de_DE.UTF-8")) {
    ::setenv("LC_TIME", "de_DE.UTF-8", 1);
    EXPECT_EQ(TimeStyle::FromEnvironment().Time(t), "15:04:05");
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(TimeStyle::FromEnvironment().Time(t), "3:04:05 pm");
  }
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_TIME");
  ::unsetenv("LANG");
}

}  // namespace
}  // namespace zendrik::posix
