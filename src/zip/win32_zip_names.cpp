// Code pages for unflagged entry names, on Windows: the system's converter with the code page
// asked for, never the machine's OEM or ANSI page.
#include <windows.h>

#include "zip/zip_names.h"

namespace qv {

bool DecodeCodePage(std::string_view raw, unsigned codePage, std::string& out) {
  out.clear();
  if (raw.empty()) return true;
  int length = static_cast<int>(raw.size());
  int wide = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, raw.data(), length, nullptr, 0);
  if (wide <= 0) return false;
  std::wstring text(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, raw.data(), length, text.data(), wide);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  out.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, out.data(), bytes, nullptr, nullptr);
  return true;
}

}  // namespace qv
