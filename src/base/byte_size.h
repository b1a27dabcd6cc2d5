// Byte counts as short texts such as 1.5MB.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// Below 1024: "%dB". Then KB..PB by powers of 1024 with `decimals` digits after the point,
// ties away from zero; 2^60 and above give empty text. The separator is the caller's: the
// user's locale lives in the os layer (DecimalSeparator in os/locale.h).
std::string FormatByteSize(uint8_t decimals, int64_t bytes, char decimal_separator = '.');

}  // namespace qv
