#include "base/byte_size.h"

#include <string>

namespace qv {

namespace {

constexpr int64_t kThresholds[6] = {1024LL,          1048576LL,          1073741824LL,
                                    1099511627776LL, 1125899906842624LL, 1152921504606846976LL};
constexpr const char* kUnits[6] = {"B", "KB", "MB", "GB", "TB", "PB"};

// Adds one to the decimal digit string at position `last` and carries leftwards.
void RoundUpAt(std::string& digits, int last) {
  for (int i = last; i >= 0; --i) {
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      ++digits[i];
      return;
    }
  }
  digits.insert(digits.begin(), '1');
}

// Bytes / 2^shift with `decimals` fraction digits: the exact quotient is taken to 18
// significant digits, then rounded at the last digit shown, ties away from zero.
std::string FormatQuotient(uint64_t bytes, int shift, int decimals, char separator) {
  const uint64_t mask = (uint64_t{1} << shift) - 1;
  uint64_t whole = bytes >> shift;
  uint64_t frac = bytes & mask;
  std::string intDigits = std::to_string(whole);  // at least "1": bytes >= 2^shift
  const int fracNeeded = 18 - static_cast<int>(intDigits.size());
  std::string fracDigits;
  for (int i = 0; i < fracNeeded; ++i) {
    frac *= 10;  // frac < 2^50, so no overflow
    fracDigits += static_cast<char>('0' + (frac >> shift));
    frac &= mask;
  }
  // Round the 18-digit form by what remains (ties away from zero).
  std::string digits = intDigits + fracDigits;
  const int intLen = static_cast<int>(intDigits.size());
  const uint64_t half = uint64_t{1} << (shift - 1);
  if (frac >= half) RoundUpAt(digits, static_cast<int>(digits.size()) - 1);
  int newIntLen = static_cast<int>(digits.size()) - (18 - intLen);
  // Now round to `decimals` digits.
  const int available = static_cast<int>(digits.size()) - newIntLen;
  if (decimals < available) {
    const int cut = newIntLen + decimals;
    const bool up = digits[cut] >= '5';
    digits.resize(cut);
    if (up) {
      const size_t before = digits.size();
      RoundUpAt(digits, cut - 1);
      if (digits.size() > before) ++newIntLen;
    }
  } else {
    digits.append(static_cast<size_t>(decimals - available), '0');
  }
  std::string out = digits.substr(0, newIntLen);
  if (decimals > 0) {
    out += separator;
    out += digits.substr(newIntLen);
  }
  return out;
}

}  // namespace

std::string FormatByteSize(uint8_t decimals, int64_t bytes, char decimal_separator) {
  if (bytes < kThresholds[0]) return std::to_string(bytes) + "B";
  for (int row = 1; row < 6; ++row) {
    if (kThresholds[row] > bytes) {
      return FormatQuotient(static_cast<uint64_t>(bytes), 10 * row, decimals, decimal_separator) +
             kUnits[row];
    }
  }
  return std::string();
}

}  // namespace qv
