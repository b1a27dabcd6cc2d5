// Byte counts as short texts such as 1.5MB.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// Below 1024: "%dB". Then KB..PB by powers of 1024 with `Decimals` digits after the point,
// ties away from zero; 2^60 and above give empty text.
std::string FormatByteSize(uint8_t Decimals, int64_t Bytes);

// The decimal separator of the user's locale, read once.
char DecimalSeparator();

}  // namespace qv
