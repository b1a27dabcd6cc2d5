// Code pages for unflagged entry names, on Linux: iconv, by the names glibc knows the
// Windows code pages by.
#include <errno.h>
#include <iconv.h>

#include "zip/zip_names.h"

namespace qv {

namespace {

std::string IconvName(unsigned codePage) {
  switch (codePage) {
    case 936: return "CP936";
    case 54936: return "GB18030";
    case 65001: return "UTF-8";
    default: return "CP" + std::to_string(codePage);
  }
}

}  // namespace

bool DecodeCodePage(std::string_view raw, unsigned codePage, std::string& out) {
  out.clear();
  iconv_t cd = iconv_open("UTF-8", IconvName(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buffer(raw.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(raw.data());
  size_t inLeft = raw.size();
  char* dst = buffer.data();
  size_t outLeft = buffer.size();
  size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
  bool ok = rc != static_cast<size_t>(-1) && inLeft == 0 &&
            iconv(cd, nullptr, nullptr, &dst, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return false;
  buffer.resize(buffer.size() - outLeft);
  out = std::move(buffer);
  return true;
}

}  // namespace qv
