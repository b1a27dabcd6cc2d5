#include "os/win32/win32_text.h"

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
  if (w.size() < 248 || w.rfind(L"\\\\?\\", 0) == 0) return w;
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  // Only absolute paths can take the long form; it also turns off "." and ".." handling,
  // so fold those first.
  const bool drive = w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
  const bool unc = w.rfind(L"\\\\", 0) == 0;
  if (!drive && !unc) return w;
  std::wstring out;
  std::wstring rest = unc ? w.substr(2) : w;
  std::wstring seg;
  std::vector<std::wstring> parts;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == L'\\') {
      if (seg == L"..") {
        if (parts.size() > 1) parts.pop_back();
      } else if (!seg.empty() && seg != L".") {
        parts.push_back(seg);
      }
      seg.clear();
    } else {
      seg += rest[i];
    }
  }
  out = unc ? L"\\\\?\\UNC" : L"\\\\?";
  for (const auto& p : parts) out += L"\\" + p;
  return out;
}

}  // namespace qv::win32
