// Windows code pages through iconv, by the names glibc knows them by (for reply texts and
// entry names alike).
#include <iconv.h>

#include <string>

#include "os/charset.h"

namespace qv {

namespace {

std::string IconvName(unsigned codePage) {
  switch (codePage) {
    case 54936: return "GB18030";
    case 65001: return "UTF-8";
    default: return "CP" + std::to_string(codePage);
  }
}

}  // namespace

bool CodePageToUtf8(std::string_view bytes, unsigned codePage, std::string& utf8) {
  utf8.clear();
  iconv_t cd = iconv_open("UTF-8", IconvName(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buffer(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* out = buffer.data();
  size_t outLeft = buffer.size();
  bool ok = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
            iconv(cd, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return false;
  buffer.resize(buffer.size() - outLeft);
  utf8 = std::move(buffer);
  return true;
}

}  // namespace qv
