/*
 * Finds the decimal separator of the environment's locale on the first call and keeps it; without
 * a single-byte one it is '.'.
 */
#include <langinfo.h>
#include <locale.h>

#include "os/locale.h"

namespace qv {

char DecimalSeparator() {
  static const char sep = [] {
    char result = '.';
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
      const char* radix = nl_langinfo_l(RADIXCHAR, loc);
      if (radix && radix[0] && !radix[1]) result = radix[0];
      freelocale(loc);
    }
    return result;
  }();
  return sep;
}

}  // namespace qv
