/*
 * Builds a date-and-time style from a locale name or from the environment, keeping a newlocale
 * handle only for a name that is not C. Date and Time format through that locale's own D_FMT and
 * T_FMT patterns, or, when no handle is held, through fixed m/d/yy and 12-hour forms. LocalTimeNow
 * supplies the broken-down time they format.
 */
#include "platform/posix/time_style.h"

#include <langinfo.h>

#include <cstdio>
#include <cstdlib>

namespace zendrik::posix {

namespace {

bool IsCLocale(const std::string& name) {
  // An empty name and any name starting "C." count as C; other names starting with C do not.
  return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

std::string Strftime(const char* format, const std::tm& time, locale_t locale) {
  // An empty format gives empty text at once; strftime_l would return 0 for it, its failure value
  // too.
  if (*format == '\0') return {};
  char text[256];
  // strftime_l returns 0 when the text does not fit in 256 bytes, so an overlong text comes out
  // empty.
  const std::size_t n = strftime_l(text, sizeof text, format, &time, locale);
  return {text, n};
}

}  // namespace

TimeStyle TimeStyle::Named(const std::string& localeName) {
  TimeStyle style;
  // newlocale returns a null locale_t for a name that is not installed, which leaves locale_ empty
  // and the style on the fallback.
  if (!IsCLocale(localeName))
    style.locale_.reset(newlocale(LC_TIME_MASK, localeName.c_str(), locale_t{}));
  return style;
}

TimeStyle TimeStyle::FromEnvironment() {
  // The first non-empty variable wins: LC_ALL=fr_FR beats LANG=de_DE, and an empty LC_ALL is
  // passed over as if unset.
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return Named(value);
  }
  return Named("C");
}

bool TimeStyle::Installed(const std::string& localeName) {
  locale_t l = newlocale(LC_TIME_MASK, localeName.c_str(), locale_t{});
  if (l == locale_t{}) return false;
  freelocale(l);
  return true;
}

std::string TimeStyle::Date(const std::tm& time) const {
  if (Fallback()) {
    // m/d/yy: no leading zeros on month and day, two-digit year.
    char text[32];
    // Example: 3 December 2026 has tm_mon 11, tm_mday 3, tm_year 126, giving 12/3/26.
    const int n = std::snprintf(text, sizeof text, "%d/%d/%02d", time.tm_mon + 1, time.tm_mday,
                                (time.tm_year + 1900) % 100);
    return {text, static_cast<std::size_t>(n)};
  }
  return Strftime(nl_langinfo_l(D_FMT, locale_.get()), time, locale_.get());
}

std::string TimeStyle::Time(const std::tm& time) const {
  if (Fallback()) {
    // h:mm:ss am/pm on a 12-hour clock.
    const int hour = time.tm_hour % 12 == 0 ? 12 : time.tm_hour % 12;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%d:%02d:%02d %s", hour, time.tm_min,
                                time.tm_sec, time.tm_hour < 12 ? "am" : "pm");
    return {text, static_cast<std::size_t>(n)};
  }
  return Strftime(nl_langinfo_l(T_FMT, locale_.get()), time, locale_.get());
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills this local struct instead of the shared static buffer that localtime
  // returns.
  localtime_r(&now, &local);
  return local;
}

}  // namespace zendrik::posix
