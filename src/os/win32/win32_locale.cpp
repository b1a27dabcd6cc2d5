/*
 * Reads the user's decimal separator once and keeps it; anything but one ASCII character becomes
 * '.'.
 */
#include <windows.h>

#include "os/locale.h"

namespace qv {

char DecimalSeparator() {
  static const char sep = [] {
    wchar_t buf[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8) == 2 && buf[0] < 0x80)
      return static_cast<char>(buf[0]);
    return '.';
  }();
  return sep;
}

}  // namespace qv
