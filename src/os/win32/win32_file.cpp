/*
 * Implements the file and folder calls on the Win32 API: queries, listing, creation, free space
 * and the handle behind FileStream. Paths are converted by FilePath just before each system call,
 * and names coming back are narrowed again. Failures are mostly told by a plain return value, with
 * the reason left in the thread's last error, so a caller must fetch it with LastOSError before
 * making another system call.
 */
#include <windows.h>

#include <shlobj.h>

#include <string>

#include "os/file.h"
#include "os/stream.h"
#include "os/win32/win32_error.h"
#include "os/win32/win32_text.h"

namespace qv {

using win32::FilePath;

uint32_t LastOSError() { return GetLastError(); }

std::string SysErrorMessage(uint32_t code) {
  std::string text = win32::ErrorMessage(code);
  // A code without a text still gives a message, so callers need not handle an empty one.
  if (text.empty()) return "System error " + std::to_string(code);
  return text;
}

bool FileExists(const std::string& path) {
  const DWORD attr = GetFileAttributesW(FilePath(path).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return false;
  if (attr & FILE_ATTRIBUTE_DIRECTORY) return false;
  // The attributes above are the link's own, so the target is opened to learn about it. Access 0
  // is enough to query attributes, and backup semantics let a folder open too, which is then
  // turned down by its attribute.
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link counts only when its target exists.
    HANDLE h = CreateFileW(FilePath(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok =
        GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return ok;
  }
  return true;
}

namespace {

EntryKind KindOfAttributes(DWORD attributes) {
  // Tested before the folder bit, because a junction or a folder link carries both and must count
  // as a link.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
  return EntryKind::File;
}

}  // namespace

EntryKind EntryKindAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(FilePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
  const EntryKind kind = KindOfAttributes(attributes);
  if (kind == EntryKind::Link || !win32::HostLinksLookPlain()) return kind;
  const std::string name = WithoutTrailingDelimiter(path, '\\');
  const size_t cut = name.find_last_of("\\/");
  if (cut == std::string::npos || cut == 0) return kind;
  // A drive root keeps its delimiter: "D:" alone is that drive's current folder.
  const size_t parent_length = name[cut - 1] == ':' ? cut + 1 : cut;
  // The parent is resolved apart from the last name, so the entry itself is judged by its name.
  // "C:\a\b" splits into "C:\a" and "b", while "D:\x" splits into "D:\" and "x".
  const std::wstring parent_final = win32::FinalPath(FilePath(name.substr(0, parent_length)));
  return win32::LeadsElsewhere(parent_final, win32::Widen(name.substr(cut + 1))) ? EntryKind::Link
                                                                                 : kind;
}

bool ListFolder(const std::string& folder, std::vector<FolderItem>& items) {
  items.clear();
  std::wstring pattern = FilePath(folder);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  // Resolved once before the loop, and before the wildcard is added, as the same folder serves for
  // each entry.
  const std::wstring folder_final =
      win32::HostLinksLookPlain() ? win32::FinalPath(pattern) : std::wstring();
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, 0);
  // No match at all means an empty folder, as a drive root without "." and ".." can be; that is a
  // success with no items.
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    EntryKind kind = KindOfAttributes(data.dwFileAttributes);
    if (kind != EntryKind::Link && win32::LeadsElsewhere(folder_final, name)) kind = EntryKind::Link;
    items.push_back({win32::Narrow(name), kind});
  } while (FindNextFileW(find, &data));
  // The loop also ends on a real failure, so the reason is read before FindClose can change it and
  // set again for the caller. The items found until then stay in the list.
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    SetLastError(error);
    return false;
  }
  return true;
}

bool DirectoryExists(const std::string& path) {
  const DWORD attr = GetFileAttributesW(FilePath(path).c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string dir = path;
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (DirectoryExists(dir)) return true;
  const size_t slash = dir.find_last_of("\\/");
  // Parents are made first, by recursion: "C:\a\b" makes "C:\a" before itself. The walk stops
  // below the drive root, which can only be checked, not created.
  if (slash != std::string::npos && slash > 0 && dir[slash - 1] != ':' &&
      !ForceDirectories(dir.substr(0, slash)))
    return false;
  if (slash != std::string::npos && slash > 0 && dir[slash - 1] == ':' &&
      !DirectoryExists(dir.substr(0, slash + 1)))
    return false;
  if (CreateDirectoryW(FilePath(dir).c_str(), nullptr)) return true;
  // Someone else may have made the folder since the check above, which is fine; a file of that
  // name gives the same error, so the kind is checked again.
  return GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(dir);
}

bool DeleteFileAt(const std::string& path) { return DeleteFileW(FilePath(path).c_str()) != 0; }

bool MoveFileTo(const std::string& from, const std::string& to) {
  // MoveFileW does not replace an existing file: the move fails when `to` is already there.
  return MoveFileW(FilePath(from).c_str(), FilePath(to).c_str()) != 0;
}

bool IsFileInUseError(uint32_t code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

bool IsDiskFullError(uint32_t code) {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

bool QueryFileSize(const std::string& path, int64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(FilePath(path).c_str(), GetFileExInfoStandard, &data)) return false;
  // The system gives the size as two 32-bit halves.
  size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) + data.nFileSizeLow;
  return true;
}

// Walks up until a folder exists: "C:\Apps\New\" is tried as "C:\Apps\New", then "C:\Apps", then
// "C:\". A relative name without a separator falls back to ".", the current folder. The result is
// -1 when nothing on the way exists or the system gives no answer.
int64_t FreeDiskSpace(const std::string& path) {
  if (path.empty()) return -1;
  std::string dir = path;
  // The installation folder is made only at the Install press: ask its nearest parent.
  for (;;) {
    while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/') &&
           dir[dir.size() - 2] != ':')
      dir.pop_back();
    if (DirectoryExists(dir)) break;
    const size_t slash = dir.find_last_of("\\/");
    if (slash == std::string::npos) {
      if (dir == ".") return -1;
      dir.assign(1, '.');
      continue;
    }
    if (slash <= 1) return -1;  // "\\server" or "\x": no parent we can name
    // "C:\x" goes to "C:\"; a drive root that does not exist ends the walk.
    const bool root = dir[slash - 1] == ':' || slash + 1 == dir.size();
    if (root && slash + 1 == dir.size()) return -1;
    dir.resize(root ? slash + 1 : slash);
  }
  // A UNC folder must end with a separator; every other form accepts one.
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  // This is the space available to the calling user, which a quota can make smaller than the
  // volume's free space.
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(FilePath(dir).c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

bool OSFile::Open(const std::string& path, unsigned access, unsigned share, bool create) {
  Close();
  DWORD desired = access == fmOpenWrite       ? GENERIC_WRITE
                  : access == fmOpenReadWrite ? GENERIC_READ | GENERIC_WRITE
                                              : GENERIC_READ;
  // The flags say what others may still do, so denying writes leaves them reading. Deletion is not
  // shared in any mode: others cannot delete or rename the file while it is open.
  DWORD share_mode = FILE_SHARE_READ | FILE_SHARE_WRITE;  // compat and deny-none
  if (share == fmShareExclusive) share_mode = 0;
  if (share == fmShareDenyWrite) share_mode = FILE_SHARE_READ;
  if (share == fmShareDenyRead) share_mode = FILE_SHARE_WRITE;
  // Creating empties a file that is already there; opening fails when there is none.
  HANDLE h = CreateFileW(FilePath(path).c_str(), desired, share_mode, nullptr,
                         create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

void OSFile::Close() {
  // The handle is marked invalid after closing, so a repeated Close, or the one at the start of
  // Open, does nothing.
  if (handle_ != kInvalid) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kInvalid;
  }
}

int32_t OSFile::Read(void* buffer, int32_t count) {
  DWORD n = 0;
  // The end of the file is a success with 0 bytes; -1 is kept for a failed read.
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(count), &n, nullptr))
    return -1;
  return static_cast<int32_t>(n);
}

int32_t OSFile::Write(const void* buffer, int32_t count) {
  // A short write is not a failure yet (wine passes one on from a full volume as success):
  // the rest is written until the system refuses, which leaves its reason in GetLastError.
  const char* p = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), p + done, static_cast<DWORD>(count - done),
                   &n, nullptr) ||
        n == 0) {
      // Bytes already written are reported even when a later piece fails; -1 means that none were.
      // Stopping at n == 0 also keeps the loop from running forever.
      return done > 0 ? done : -1;
    }
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t OSFile::Seek(int64_t offset, SeekOrigin origin) {
  LARGE_INTEGER dist, pos;
  dist.QuadPart = offset;
  const DWORD method = origin == SeekOrigin::Current ? FILE_CURRENT
                       : origin == SeekOrigin::End   ? FILE_END
                                                        : FILE_BEGIN;
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), dist, &pos, method)) return -1;
  return pos.QuadPart;
}

bool OSFile::Truncate(int64_t size) {
  // SetEndOfFile cuts or extends at the current position, so the position is moved there and then
  // put back, even past the new end.
  const int64_t pos = Seek(0, SeekOrigin::Current);
  if (Seek(size, SeekOrigin::Begin) < 0) return false;
  const bool ok = SetEndOfFile(reinterpret_cast<HANDLE>(handle_)) != 0;
  Seek(pos, SeekOrigin::Begin);
  return ok;
}

std::string UserHomeFolder() {
  PWSTR folder = nullptr;
  std::string result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder))) {
    result = win32::Narrow(folder);
  }
  // The system's string must be released whether or not the call succeeded; a null pointer is
  // accepted here.
  CoTaskMemFree(folder);
  return result;
}

std::string UserStateFolder() {
  PWSTR folder = nullptr;
  std::string result;
  // The local application data folder stays on this machine and does not roam with the profile.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) {
    result = win32::Narrow(folder);
  }
  CoTaskMemFree(folder);
  return result;
}

}  // namespace qv
