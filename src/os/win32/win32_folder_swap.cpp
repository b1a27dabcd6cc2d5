/*
 * Supplies the file-system steps for putting one folder in another's place: telling what a path
 * is, listing, renaming without overwriting, making folders with a restricted access list, and
 * reading or writing small files whole. It also finds files that other handles keep from being
 * deleted and names the programs using them. Two setups are kept off the same folder by a named
 * mutex: FolderLockKey turns the folder into a key, and NewFolderLock makes the mutex from it.
 * Several functions return false with the reason in the last error, so that code is saved before
 * handles are closed.
 */
#include <windows.h>
// After windows.h: the Restart Manager, security descriptors from text.
#include <restartmanager.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "base/exceptions.h"
#include "os/crypto.h"
#include "os/file.h"
#include "os/folder_swap.h"
#include "os/win32/win32_error.h"
#include "os/win32/win32_rights.h"
#include "os/win32/win32_text.h"

namespace qv {

using win32::FilePath;
using win32::Narrow;
using win32::Widen;

namespace {

PathKind KindOfAttributes(DWORD attr) {
  if (attr == INVALID_FILE_ATTRIBUTES) return PathKind::None;
  // Tested before the folder bit, since a link to a folder has both and must not count as a plain
  // folder.
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Other;
  if (attr & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  if (attr & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
  return PathKind::File;
}

struct LocalMemory {
  HLOCAL p = nullptr;
  ~LocalMemory() {
    if (p) LocalFree(p);
  }
};

// A protected list (nothing inherited from above): full control for the user, SYSTEM and
// Administrators, passed on to everything below.
bool MakePrivateFolder(const std::wstring& path) {
  const std::wstring sddl = win32::PrivateFolderSddl();
  // With no list to apply, here or when the text does not convert, the folder is still made, with
  // the rights its parent passes on.
  if (sddl.empty()) return CreateDirectoryW(path.c_str(), nullptr) != 0;
  LocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.p),
          nullptr))
    return CreateDirectoryW(path.c_str(), nullptr) != 0;
  // Given at creation, so the folder does not exist for a moment with inherited rights.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.p, FALSE};
  return CreateDirectoryW(path.c_str(), &attributes) != 0;
}

// The lock is the mutex's existence, not its ownership: nothing waits on it, and closing the last
// handle frees the name.
class MutexLock final : public FolderNameLock {
 public:
  explicit MutexLock(HANDLE h) : h_(h) {}
  ~MutexLock() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

}  // namespace

PathKind PathKindAt(const std::string& path) {
  return KindOfAttributes(GetFileAttributesW(FilePath(path).c_str()));
}

// `items` is emptied first and may hold part of the list when the result is false.
bool ListFolder(const std::string& folder, std::vector<FolderItem>& items) {
  items.clear();
  std::wstring pattern = FilePath(folder);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, 0);
  // An empty drive root has no "." entry and reports no file found, which is success with no
  // items. A missing folder gives a different code and fails.
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    items.push_back({Narrow(name), KindOfAttributes(data.dwFileAttributes)});
  } while (FindNextFileW(find, &data));
  // The loop ends at the last entry and on an error alike; only this code tells them apart, and
  // FindClose could change it.
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    SetLastError(error);
    return false;
  }
  return true;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  // With no flags the call fails if `to` exists, and it does not fall back to copying onto another
  // volume.
  return MoveFileExW(FilePath(from).c_str(), FilePath(to).c_str(), 0) != 0;
}

// There is no exchange in one step here, so callers have to get by with renames; ExchangePaths
// just reports not supported.
bool CanExchangePaths() { return false; }

bool ExchangePaths(const std::string&, const std::string&) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool MakePrivateFolders(const std::string& path) {
  std::string dir = path;
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (DirectoryExists(dir)) return true;
  const size_t slash = dir.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0 && dir[slash - 1] != ':' &&
      !MakePrivateFolders(dir.substr(0, slash)))
    return false;
  if (slash != std::string::npos && slash > 0 && dir[slash - 1] == ':' &&
      !DirectoryExists(dir.substr(0, slash + 1)))
    return false;
  if (MakePrivateFolder(FilePath(dir))) return true;
  // Another process may have made it meanwhile; a file of that name still fails.
  return GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(dir);
}

bool WriteFileDurably(const std::string& path, const std::string& text) {
  // CREATE_ALWAYS empties an existing file at once, so a later failure leaves neither the old text
  // nor the whole new one.
  HANDLE h = CreateFileW(FilePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size() && FlushFileBuffers(h);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) SetLastError(error);
  return ok != 0;
}

bool ReadSmallFile(const std::string& path, std::string& text, size_t limit) {
  text.clear();
  HANDLE h = CreateFileW(FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // The size is checked before any memory is taken, and a file of exactly `limit` bytes is
  // accepted.
  bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) &&
            static_cast<uint64_t>(size.QuadPart) <= limit;
  if (ok) {
    text.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // An empty file succeeds without a read. A short read fails, and the text is then cleared, so
    // callers get the whole file or nothing.
    ok = text.empty() ||
         (ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &read, nullptr) &&
          read == text.size());
  }
  CloseHandle(h);
  if (!ok) text.clear();
  return ok;
}

bool FilesCanBeHeld() { return true; }

// Asks the Restart Manager. An empty result can mean that no program was found or that the query
// failed.
std::vector<std::string> ProgramsUsingFiles(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  if (files.empty()) return names;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return names;
  std::vector<std::wstring> wide;
  for (const std::string& file : files) wide.push_back(FilePath(file));
  std::vector<LPCWSTR> pointers;
  // Taken only once `wide` is complete, because growing it could move the strings these pointers
  // lead into.
  for (const std::wstring& w : wide) pointers.push_back(w.c_str());
  if (RmRegisterResources(session, static_cast<UINT>(pointers.size()), pointers.data(), 0,
                          nullptr, 0, nullptr) == ERROR_SUCCESS) {
    std::vector<RM_PROCESS_INFO> info(8);
    for (int attempt = 0; attempt < 4; ++attempt) {
      UINT needed = 0, count = static_cast<UINT>(info.size());
      DWORD reasons = 0;
      const DWORD result = RmGetList(session, &needed, &count, info.data(), &reasons);
      if (result == ERROR_MORE_DATA) {
        // Programs may start between calls, so there is some room to spare: 10 needed gives 14
        // entries. After four tries the list stays empty.
        info.resize(needed + 4);
        continue;
      }
      if (result == ERROR_SUCCESS) {
        for (UINT i = 0; i < count; ++i) {
          std::string name = Narrow(info[i].strAppName);
          if (name.empty()) continue;
          bool seen = false;
          for (const std::string& n : names) seen = seen || n == name;
          if (!seen) names.push_back(name);
        }
      }
      break;
    }
  }
  RmEndSession(session);
  return names;
}

std::string FirstHeldFile(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    // Asking for the right to delete while sharing everything fails exactly when another
    // handle did not share deletion: the swap would then fail on this file.
    HANDLE h = CreateFileW(FilePath(file).c_str(), DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      continue;
    }
    // Other failures, such as a missing file, do not count as held, and the search goes on.
    if (IsFileInUseError(GetLastError())) return file;
  }
  return "";
}

std::string FolderLockKey(const std::string& folder) {
  // The folder's final path (links, junctions and short names resolved), or while it does not
  // exist yet its nearest existing parent's with the rest appended, so that the key stays the
  // same once it is made; without the \\?\ prefix, trailing separators or letter case, as
  // the full path was before, so a plain path keeps the name older installers use.
  std::wstring path = FilePath(folder);
  if (path.empty()) throw InOutError(win32::ErrorMessage(ERROR_INVALID_NAME));
  auto trim = [](std::wstring& p) {
    while (p.size() > 1 && p.back() == L'\\') p.pop_back();
    // A bare "C:" means the drive's current folder, so the root gets its backslash back.
    if (!p.empty() && p.back() == L':') p += L'\\';
  };
  trim(path);
  std::wstring rest;
  std::wstring final = win32::FinalPath(path);
  // If only C:\a exists, C:\a\b\c is cut twice, `rest` grows from "c" to "b\c", and the key
  // becomes C:\a plus that rest.
  while (final.empty()) {
    const size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut + 1 >= path.size()) break;  // a root: nothing exists
    rest = path.substr(cut + 1) + (rest.empty() ? L"" : L"\\" + rest);
    path.resize(cut);
    trim(path);
    final = win32::FinalPath(path);
  }
  // When not even the root resolves, the full path as given is used, and `rest` is not appended
  // again.
  std::wstring key = final.empty() ? FilePath(folder) : final;
  if (key.rfind(L"\\\\?\\UNC\\", 0) == 0)
    key = L"\\\\" + key.substr(8);
  else if (key.rfind(L"\\\\?\\", 0) == 0)
    key = key.substr(4);
  if (!final.empty() && !rest.empty()) key += (key.back() == L'\\' ? L"" : L"\\") + rest;
  while (key.size() > 3 && key.back() == L'\\') key.pop_back();
  CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
  Hasher hasher(DigestKind::SHA256);
  const std::string utf8 = Narrow(key);
  hasher.Update(utf8.data(), utf8.size());
  // The hash gives a key of fixed length without backslashes, which a mutex name may not contain
  // after its namespace prefix.
  return HexLower(hasher.Final());
}

std::unique_ptr<FolderNameLock> NewFolderLock(const std::string&, const std::string& key) {
  // The Global prefix makes the name visible to all sessions, so setups run by different logged-on
  // users meet.
  const std::wstring name = L"Global\\QuorvaneSetup." + Widen(key);
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  // Read at once, as CreateMutexW also succeeds when the name exists and only this code shows it.
  const DWORD error = GetLastError();
  if (h == nullptr) {
    if (error == ERROR_ACCESS_DENIED) return nullptr;  // made by another account
    throw InOutError(win32::ErrorMessage(error));
  }
  if (error == ERROR_ALREADY_EXISTS) {
    // The lock belongs to whoever made the mutex first. This handle is closed so that it does not
    // keep the name alive after the holder ends.
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<MutexLock>(h);
}

}  // namespace qv
