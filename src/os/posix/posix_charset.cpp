// Windows code pages through iconv, by the names glibc knows them by (for reply texts and
// entry names alike).
#include <iconv.h>

#include <string>

#include "os/charset.h"

namespace qv {

namespace {

std::string IconvName(unsigned code_page) {
  switch (code_page) {
    case 54936: return "GB18030";
    case 65001: return "UTF-8";
    default: return "CP" + std::to_string(code_page);
  }
}

}  // namespace

bool CodePageToUtf8(std::string_view bytes, unsigned code_page, std::string& utf8) {
  utf8.clear();
  iconv_t cd = iconv_open("UTF-8", IconvName(code_page).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buffer(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* out = buffer.data();
  size_t out_left = buffer.size();
  bool ok = iconv(cd, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) && in_left == 0 &&
            iconv(cd, nullptr, nullptr, &out, &out_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return false;
  buffer.resize(buffer.size() - out_left);
  utf8 = std::move(buffer);
  return true;
}

}  // namespace qv
