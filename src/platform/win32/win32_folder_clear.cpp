#include <windows.h>

#include <string>

#include "platform/folder_clear.h"
#include "platform/win32/win32_text.h"
#include "support/text.h"

namespace qv {

namespace {

using win32::FilePath;

// Attributes a plain file or folder may have; anything beyond (sparse, reparse point,
// compressed, offline, encrypted...) marks an entry that is left alone.
constexpr DWORD kPlainAttributes = 0x1FF;

void Clear(const std::string& folder, const std::string* keepName) {
  std::string base = folder;
  if (base.back() != '\\') base += '\\';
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
        if (keepName != nullptr && SameTextAscii(name, *keepName)) continue;
        if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
          // A junction, folder link or mount point: remove the link, never what it leads to.
          RemoveDirectoryW(FilePath(path).c_str());
          continue;
        }
        Clear(path, nullptr);
        continue;
      }
      if ((attr & ~kPlainAttributes) != 0) continue;
      DeleteFileW(FilePath(path).c_str());  // read-only or in use: stays
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(FilePath(base).c_str());  // stays unless empty
}

}  // namespace

void DeleteFolderExcept(const std::string& folder, const std::string& keepName) noexcept {
  try {
    size_t first = 0, last = folder.size();
    while (first < last && static_cast<unsigned char>(folder[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(folder[last - 1]) <= ' ') --last;
    if (first == last) return;
    Clear(folder, &keepName);
  } catch (...) {
    // Out of memory while listing: what was not deleted stays, as for any other failure.
  }
}

}  // namespace qv
