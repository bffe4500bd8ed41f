// How the header writes the date and time on POSIX systems: the user's time
// locale, or the fallback forms ("12/3/26", "3:04:05 pm") when the locale is
// C or POSIX.
#pragma once

#include <locale.h>  // NOLINT(modernize-deprecated-headers): locale_t and newlocale are POSIX

#include <ctime>
#include <memory>
#include <string>
#include <type_traits>

namespace zendrik::posix {

class TimeStyle {
 public:
  // The style of a locale name; a name that is C, POSIX, a C variant such as
  // C.UTF-8, or not installed gives the fallback forms.
  static TimeStyle Named(const std::string& localeName);
  // The style of the user's settings: LC_ALL, else LC_TIME, else LANG.
  static TimeStyle FromEnvironment();
  // Whether a locale of that name is installed (tests skip cases without).
  static bool Installed(const std::string& localeName);

  bool Fallback() const { return locale_ == nullptr; }
  std::string Date(const std::tm& time) const;
  std::string Time(const std::tm& time) const;

 private:
  struct FreeLocale {
    void operator()(locale_t l) const { freelocale(l); }
  };
  std::unique_ptr<std::remove_pointer_t<locale_t>, FreeLocale> locale_;
};

// The local time now, read from the clock.
std::tm LocalTimeNow();

}  // namespace zendrik::posix
