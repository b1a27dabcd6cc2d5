/*
 * Converts text between UTF-8 and the UTF-16 of Windows, and shapes paths and arguments for its
 * calls. The conversions copy unit by unit, which works because wchar_t has 16 bits here. When a
 * path cannot be made full, FilePath gives it back merely widened.
 */
#include "os/win32/win32_text.h"

#include <windows.h>

#include "base/text.h"

namespace qv::win32 {

std::wstring Widen(std::string_view utf8) {
  const std::u16string u = Utf8ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string Narrow(std::wstring_view utf16) {
  return Utf16ToUtf8(std::u16string(utf16.begin(), utf16.end()));
}

std::wstring FilePath(std::string_view utf8) {
  std::wstring w = Widen(utf8);
  // Already in a form the system takes literally.
  if (w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return w;
  if (w.empty()) return w;
  DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (need == 0) return w;
  std::wstring full(need, L'\0');
  // The first call counted the terminator and this one does not, so `got` must be below `need`;
  // otherwise the path grew in between.
  const DWORD got = GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return w;
  full.resize(got);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  // The long form takes every separator literally: no empty parts.
  for (size_t at = 2; at + 1 < full.size();) {
    if (full[at] == L'\\' && full[at + 1] == L'\\')
      full.erase(at + 1, 1);
    else
      ++at;
  }
  if (full.size() < kLongPathFrom) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring QuoteArgument(std::wstring_view arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote: one gives three, none
    // gives one.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring FinalPath(const std::wstring& native_path) {
  HANDLE h = CreateFileW(native_path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return L"";
  std::wstring result(512, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, result.data(), static_cast<DWORD>(result.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // When the buffer is too small, `n` is the size needed, so one retry follows.
  if (n >= result.size()) {
    result.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, result.data(), static_cast<DWORD>(result.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= result.size()) return L"";
  result.resize(n);
  return result;
}

}  // namespace qv::win32
