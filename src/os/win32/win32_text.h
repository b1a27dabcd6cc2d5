// UTF-8 <-> UTF-16 at Win32 calls. Included only by Win32 backend files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The path in the form the wide file calls take: "/" as "\", and absolute paths longer than
// the classic limit in the \\?\ long-path form.
std::wstring FilePath(std::string_view utf8);

}  // namespace qv::win32
