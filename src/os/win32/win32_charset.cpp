// Windows code pages through the system's converter (for reply texts and entry names alike).
#include <windows.h>

#include "base/text.h"
#include "os/charset.h"

namespace qv {

bool CodePageToUtf8(std::string_view bytes, unsigned code_page, std::string& utf8) {
  utf8.clear();
  if (bytes.empty()) return true;
  const int length = static_cast<int>(bytes.size());
  int wide = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (wide <= 0) return false;
  std::wstring text(static_cast<size_t>(wide), L'\0');
  if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, text.data(),
                          wide) != wide) {
    return false;
  }
  utf8 = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
  return true;
}

}  // namespace qv
