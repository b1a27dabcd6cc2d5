// Windows code pages through the system's converter.
#include <windows.h>

#include "platform/charset.h"
#include "platform/win32/win32_text.h"

namespace qv {

bool CodePageToUtf8(std::string_view bytes, unsigned codePage, std::string& utf8) {
  utf8.clear();
  // Handled here because MultiByteToWideChar fails on a length of zero, which would read as bytes
  // that cannot be decoded.
  if (bytes.empty()) return true;
  const int length = static_cast<int>(bytes.size());
  // With no output buffer this call only measures; 0 means failure, including bytes invalid in the
  // code page.
  int wide = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (wide <= 0) return false;
  std::wstring text(static_cast<size_t>(wide), L'\0');
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, text.data(),
                          wide) != wide) {
    return false;
  }
  utf8 = win32::Narrow(text);
  return true;
}

}  // namespace qv
