// Names not flagged as UTF-8, on Linux. There is no OEM code page here, so the choice follows
// where the archive was made: names from DOS or Windows are taken as code page 936 (GBK, the
// OEM code page of Chinese Windows, where this vendor's packages come from); names from Unix
// and other systems as UTF-8 when they are valid UTF-8 (Info-ZIP zip on Linux writes UTF-8
// without the flag), then GBK. What neither fits is read as code page 437, the format's own
// default, which maps every byte.
#include <errno.h>
#include <iconv.h>

#include "zip/zip_names.h"

namespace qv {

namespace {

bool DecodeGbk(std::string_view raw, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buffer(raw.size() * 3 + 4, '\0');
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
  return IsValidUtf8(out);
}

bool MadeOnDosOrWindows(uint8_t host) {
  return host == 0 /* FAT */ || host == 6 /* HPFS */ || host == 11 /* NTFS */ || host == 14 /* VFAT */;
}

}  // namespace

std::string DecodeLegacyEntryName(std::string_view raw, uint8_t host) {
  std::string out;
  if (!MadeOnDosOrWindows(host) && IsValidUtf8(raw)) return std::string(raw);
  if (DecodeGbk(raw, out)) return out;
  if (IsValidUtf8(raw)) return std::string(raw);
  return DecodeCp437(raw);
}

}  // namespace qv
