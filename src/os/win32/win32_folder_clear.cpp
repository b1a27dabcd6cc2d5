#include <windows.h>

#include <string>

#include "base/text.h"
#include "os/file.h"
#include "os/folder_clear.h"
#include "os/win32/win32_text.h"

namespace qv {

namespace {

using win32::FilePath;

constexpr DWORD kBlocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// What SetFileInformationByHandle may set besides the blocking ones; the rest (compressed,
// sparse, encrypted, reparse point, folder) is not an attribute one sets.
constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                            FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

void Note(DWORD& first_error, DWORD error) {
  if (first_error == ERROR_SUCCESS) first_error = error;
}

bool Gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Drops read-only, hidden and system through a handle of the entry itself: a link's own
// attributes, never its target's.
void ClearBlocking(const std::wstring& path, DWORD attributes) {
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes & kSettable;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info);
  CloseHandle(h);
}

// One entry whose attributes are known: a file or link with DeleteFile, a folder (or folder
// link, which RemoveDirectory never enters) once empty.
bool RemoveOne(const std::wstring& path, DWORD attributes) {
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  auto remove = [&] {
    return folder ? RemoveDirectoryW(path.c_str()) != 0 : DeleteFileW(path.c_str()) != 0;
  };
  bool cleared = false;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ClearBlocking(path, attributes);
    cleared = true;
  }
  if (remove()) return true;
  DWORD error = GetLastError();
  if (Gone(error)) return true;
  if (!cleared && error == ERROR_ACCESS_DENIED && (attributes & kBlocking) != 0) {
    ClearBlocking(path, attributes);
    if (remove()) return true;
    error = GetLastError();
  }
  SetLastError(error);
  return false;
}

// Empties the folder `base` (ending in "\") and removes it. An entry that leads elsewhere
// under Wine stays, and so does its folder.
void ClearAndRemove(const std::string& base, DWORD attributes, DWORD& first_error) {
  const std::wstring wide_base = FilePath(base);
  const std::wstring folder_final =
      win32::HostLinksLookPlain() ? win32::FinalPath(wide_base) : std::wstring();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((wide_base + L"*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::string path = base + win32::Narrow(name);
      const DWORD attr = data.dwFileAttributes;
      if (!(attr & FILE_ATTRIBUTE_REPARSE_POINT) && win32::LeadsElsewhere(folder_final, name)) {
        Note(first_error, ERROR_CANT_ACCESS_FILE);
        continue;
      }
      if ((attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ClearAndRemove(path + '\\', attr, first_error);
        continue;
      }
      if (!RemoveOne(FilePath(path), attr)) Note(first_error, GetLastError());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  if (!RemoveOne(FilePath(base.substr(0, base.size() - 1)), attributes))
    Note(first_error, GetLastError());
}

}  // namespace

bool RemoveEntry(const std::string& path) {
  const std::wstring wide = FilePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Gone(GetLastError());
  // A host's symbolic link under Wine is no reparse point, and removing it there could reach
  // its target: it stays.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && EntryKindAt(path) == EntryKind::Link) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  return RemoveOne(wide, attributes);
}

bool RemoveTree(const std::string& path) {
  if (IsBlank(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  try {
    const std::wstring wide = FilePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Gone(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return RemoveEntry(path);
    if (EntryKindAt(path) == EntryKind::Link) {
      SetLastError(ERROR_CANT_ACCESS_FILE);
      return false;
    }
    DWORD first_error = ERROR_SUCCESS;
    ClearAndRemove(WithoutTrailingDelimiter(path) + '\\', attributes, first_error);
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES && Gone(GetLastError()))
      return true;
    SetLastError(first_error == ERROR_SUCCESS ? ERROR_DIR_NOT_EMPTY : first_error);
    return false;
  } catch (...) {
    // Out of memory while listing: what was not removed stays, as for any other failure.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

}  // namespace qv
