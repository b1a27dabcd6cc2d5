// Names not flagged as UTF-8, on Windows: the OEM code page, as Windows' own tools read them
// (so names from Chinese Windows come out right there). Names made on Unix that are valid
// UTF-8 are taken as UTF-8, as 7-Zip does: Unix tools write UTF-8 without the flag.
#include <windows.h>

#include "zip/zip_names.h"

namespace qv {

std::string DecodeLegacyEntryName(std::string_view raw, uint8_t host) {
  if (host == 3 && IsValidUtf8(raw)) return std::string(raw);
  if (raw.empty()) return {};
  int length = static_cast<int>(raw.size());
  int wide = MultiByteToWideChar(CP_OEMCP, 0, raw.data(), length, nullptr, 0);
  if (wide <= 0) return DecodeCp437(raw);
  std::wstring text(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, raw.data(), length, text.data(), wide);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return DecodeCp437(raw);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace qv
