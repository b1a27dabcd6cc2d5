/*
 * Checks and reads the text values a release is described with: versions, UTC times and download
 * addresses. Call IsDottedVersion before CompareVersions, which does not validate its input.
 * Version numbers are compared as digit text and not converted, so a long one cannot overflow. Bad
 * input is reported by false or nullopt.
 */
#include "release/release_values.h"

#include <chrono>

#include "base/civil_date.h"
#include "base/text.h"

namespace qv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The next number of a dotted version from `at`, without its leading zeros; empty past the end.
std::string_view NextNumber(std::string_view text, size_t& at) {
  if (at >= text.size()) return {};
  size_t end = text.find('.', at);
  if (end == std::string_view::npos) end = text.size();
  std::string_view number = text.substr(at, end - at);
  at = end + 1;
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  // Zero becomes empty, the same as a part that is not there, so 1.0 equals 1.
  return number == "0" ? std::string_view() : number;
}

unsigned DaysInMonth(int64_t year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// `count` digits at `at` as a number; false when any is not a digit.
bool Digits(std::string_view text, size_t at, size_t count, unsigned& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

bool IsDottedVersion(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() == '.' || text.back() == '.') return false;
  char previous = '.';
  for (const char c : text) {
    // `previous` starts as a dot, and a dot after a dot fails, so 1..2 is refused.
    if (c == '.' ? previous == '.' : !IsDigit(c)) return false;
    previous = c;
  }
  return true;
}

int CompareVersions(std::string_view a, std::string_view b) {
  size_t at_a = 0, at_b = 0;
  while (at_a < a.size() || at_b < b.size()) {
    const std::string_view x = NextNumber(a, at_a), y = NextNumber(b, at_b);
    // Without leading zeros the longer number is the larger: for 1.10 against 1.9, "10" beats "9"
    // by length. Equal lengths compare digit by digit.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int order = x.compare(y);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

std::optional<int64_t> ParseUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction]Z
  unsigned year, month, day, hour, minute, second;
  // The shortest form has 20 characters, 19 and the Z. Testing that first keeps the fixed indexes,
  // up to text[19], inside the text.
  if (text.size() < 20 || !Digits(text, 0, 4, year) || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, hour) || text[13] != ':' ||
      !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second))
    return std::nullopt;
  size_t at = 19;
  if (text[at] == '.') {
    // A fraction needs at least one digit, but its value is dropped.
    const size_t first = ++at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    if (at == first) return std::nullopt;
  }
  if (at + 1 != text.size() || (text[at] != 'Z' && text[at] != 'z')) return std::nullopt;
  // The month is tested before DaysInMonth uses it as a table index. Second 60 allows a leap
  // second; 23:59:60 yields the same count as the next midnight.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

bool IsDownloadUrl(std::string_view url) {
  for (const char c : url) {
    // The cast keeps bytes from 0x80 up from counting as negative where char is signed, so
    // non-ASCII addresses pass.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (url.size() > scheme.size() && SameTextAscii(url.substr(0, scheme.size()), scheme))
      return url[scheme.size()] != '/' && url[scheme.size()] != '?' && url[scheme.size()] != '#';
  }
  return false;
}

int64_t UtcNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qv
