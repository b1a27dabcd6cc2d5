// UTF-8 <-> UTF-16 at Win32 calls. Included only by Win32 backend files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The one path rule of the wide file calls: a \\?\ or \\.\ path is passed as it is; any
// other is made full (relative to the current folder, "/" as "\", "." and ".." folded, as the
// system would) and, from kLongPathFrom characters on, put in the \\?\ (or \\?\UNC\) form,
// so it may exceed MAX_PATH yet names the same file as the short form would.
inline constexpr size_t kLongPathFrom = 248;  // MAX_PATH less room for an 8.3 name: CreateDirectoryW's limit
std::wstring FilePath(std::string_view utf8);

// One argument of a command line as CommandLineToArgvW and the C run-time read it back:
// quoted, backslashes doubled only before a quote.
std::wstring QuoteArgument(std::wstring_view arg);

// Where the system resolves a native path to, links and junctions followed (the DOS form,
// with its \\?\ prefix); empty when it cannot be opened.
std::wstring FinalPath(const std::wstring& native_path);

}  // namespace qv::win32
