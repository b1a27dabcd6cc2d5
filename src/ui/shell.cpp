/*
 * Accepts a text as a web address by its scheme, the first character of its host and a ban on
 * blanks, control characters, quotes and backslashes.
 */
#include "ui/shell.h"

namespace qv {

bool IsWebAddress(std::string_view address) {
  std::string_view rest;
  auto starts = [&](std::string_view scheme) {
    if (address.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      char c = address[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    rest = address.substr(scheme.size());
    return true;
  };
  if (!starts("http://") && !starts("https://")) return false;
  if (rest.empty() || rest[0] == '/' || rest[0] == '@' || rest[0] == ':') return false;
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace qv
