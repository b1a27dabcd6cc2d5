// The user's locale, as far as this program shows numbers.
#pragma once

namespace qv {

// The decimal separator of the user's locale, read once.
char DecimalSeparator();

}  // namespace qv
