#include <windows.h>

#include <string>

#include "base/text.h"
#include "os/folder_clear.h"
#include "os/win32/win32_text.h"

namespace qv {

namespace {

using win32::FilePath;

// Attributes a plain file or folder may have; anything beyond (sparse, reparse point,
// compressed, offline, encrypted...) marks an entry that is left alone.
constexpr DWORD kPlainAttributes = 0x1FF;

// Whether the entry `name` of the folder resolved to `folder_final` leads somewhere else. Real
// Windows marks links as reparse points; a host's symbolic link under Wine may look like a
// plain file or folder, and deleting it there would delete its target.
bool LeadsElsewhere(const std::wstring& folder_final, const std::wstring& name,
                    const std::string& path) {
  if (folder_final.empty()) return false;
  const std::wstring final = win32::FinalPath(win32::FilePath(path));
  if (final.empty()) return false;  // locked: deleting it fails anyway
  std::wstring expected = folder_final;
  if (expected.back() != L'\\') expected += L'\\';
  expected += name;
  return CompareStringOrdinal(final.data(), static_cast<int>(final.size()), expected.data(),
                              static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}

void Clear(const std::string& folder, const std::string* keep_name) {
  std::string base = folder;
  if (base.back() != '\\') base += '\\';
  const std::wstring folder_final = win32::FinalPath(win32::FilePath(base));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(FilePath(base + "*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = win32::Narrow(data.cFileName);
      if (name == "." || name == "..") continue;
      const std::string path = base + name;
      const DWORD attr = data.dwFileAttributes;
      if (attr & FILE_ATTRIBUTE_DIRECTORY) {
        if (keep_name != nullptr && SameTextAscii(name, *keep_name)) continue;
        if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
          // A junction, folder link or mount point: remove the link, never what it leads to.
          RemoveDirectoryW(FilePath(path).c_str());
          continue;
        }
        if (LeadsElsewhere(folder_final, data.cFileName, path)) continue;
        Clear(path, nullptr);
        continue;
      }
      if ((attr & ~kPlainAttributes) != 0) continue;
      if (LeadsElsewhere(folder_final, data.cFileName, path)) continue;
      DeleteFileW(FilePath(path).c_str());  // read-only or in use: stays
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(FilePath(base).c_str());  // stays unless empty
}

}  // namespace

void DeleteFolderExcept(const std::string& folder, const std::string& keep_name) noexcept {
  try {
    size_t first = 0, last = folder.size();
    while (first < last && static_cast<unsigned char>(folder[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(folder[last - 1]) <= ' ') --last;
    if (first == last) return;
    Clear(folder, &keep_name);
  } catch (...) {
    // Out of memory while listing: what was not deleted stays, as for any other failure.
  }
}

}  // namespace qv
