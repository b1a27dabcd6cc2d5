/*
 * Asks Windows for the text of an error code, trims its ending and returns it as narrow text.
 */
#include "os/win32/win32_error.h"

#include <windows.h>

#include "os/win32/win32_text.h"

namespace qv::win32 {

std::string ErrorMessage(uint32_t code, void* module) {
  const DWORD source = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* buf = nullptr;
  // Inserts are left as they stand because no arguments are passed for placeholders such as %1.
  // The system allocates the buffer, so it is freed with LocalFree.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  // The system's texts end in ".\r\n"; callers want the bare sentence.
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  return Narrow(text);
}

}  // namespace qv::win32
