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
  std::string int_digits = std::to_string(whole);  // at least "1": bytes >= 2^shift
  const int frac_needed = 18 - static_cast<int>(int_digits.size());
  std::string frac_digits;
  for (int i = 0; i < frac_needed; ++i) {
    frac *= 10;  // frac < 2^50, so no overflow
    frac_digits += static_cast<char>('0' + (frac >> shift));
    frac &= mask;
  }
  // Round the 18-digit form by what remains (ties away from zero).
  std::string digits = int_digits + frac_digits;
  const int int_len = static_cast<int>(int_digits.size());
  const uint64_t half = uint64_t{1} << (shift - 1);
  if (frac >= half) RoundUpAt(digits, static_cast<int>(digits.size()) - 1);
  int new_int_len = static_cast<int>(digits.size()) - (18 - int_len);
  // Now round to `decimals` digits.
  const int available = static_cast<int>(digits.size()) - new_int_len;
  if (decimals < available) {
    const int cut = new_int_len + decimals;
    const bool up = digits[cut] >= '5';
    digits.resize(cut);
    if (up) {
      const size_t before = digits.size();
      RoundUpAt(digits, cut - 1);
      if (digits.size() > before) ++new_int_len;
    }
  } else {
    digits.append(static_cast<size_t>(decimals - available), '0');
  }
  std::string out = digits.substr(0, new_int_len);
  if (decimals > 0) {
    out += separator;
    out += digits.substr(new_int_len);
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
