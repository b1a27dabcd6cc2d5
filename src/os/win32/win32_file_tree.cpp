/*
 * Writes files and folders below one root and reads single files at given offsets, through Win32
 * handles. The writer turns a list of name parts into a path, makes and checks each folder on the
 * way, opens the target and hands the open handle to a file object that takes the data. That
 * object must end with Finish for the file to stay; destroyed or discarded earlier, it deletes
 * what it wrote. Failures to open, write or make something are thrown as InOutError, while a time
 * that cannot be set is passed over.
 */
#include <windows.h>

#include <unordered_set>

#include "base/exceptions.h"
#include "os/file.h"
#include "os/file_tree.h"
#include "os/win32/win32_error.h"
#include "os/win32/win32_text.h"

namespace qv {

namespace {

using win32::FilePath;
using win32::Narrow;
using win32::Widen;

// Falls back to the bare number where the system has no text for the code, so a message never ends
// empty.
std::string ErrorText(DWORD error) {
  std::string message = win32::ErrorMessage(error);
  if (message.empty()) return "系统错误 " + std::to_string(error);
  return message;
}

[[noreturn]] void Fault(const std::string& reason) { throw InOutError(reason); }

// Each part gets a leading backslash, so {"a", "b"} with count 2 gives "\a\b" and can follow a
// root that has no trailing one. Count 0 gives an empty string.
std::wstring Join(const std::vector<std::string>& parts, size_t count) {
  std::wstring path;
  for (size_t i = 0; i < count; ++i) {
    path += L'\\';
    path += Widen(parts[i]);
  }
  return path;
}

bool ToFileTime(const FileStamp& stamp, FILETIME& out) {
  if (stamp.has_utc) {
    // Distance from 1601, where FILETIME starts, to 1970 in 100 ns ticks. One second and 250 ns
    // past 1970 becomes 10000000 + 2 + this value.
    constexpr int64_t kEpochDiff = 116444736000000000LL;
    int64_t ticks = stamp.utc_seconds * 10000000LL + stamp.nanoseconds / 100 + kEpochDiff;
    // A time before 1601 has no FILETIME; on false the callers leave the time alone.
    if (ticks < 0) return false;
    out.dwLowDateTime = static_cast<DWORD>(ticks);
    out.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return true;
  }
  // DOS stamps hold local time without a zone, so they are read with this machine's zone settings.
  FILETIME local;
  return DosDateTimeToFileTime(stamp.dos_date, stamp.dos_time, &local) &&
         LocalFileTimeToFileTime(&local, &out);
}

// Owns the handle. INVALID_HANDLE_VALUE in handle_ means the file is finished or discarded, which
// keeps the destructor from deleting a finished one.
class Win32TreeFile : public TreeFile {
 public:
  Win32TreeFile(std::wstring path, HANDLE handle) : path_(std::move(path)), handle_(handle) {}
  ~Win32TreeFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) Discard();
  }

  void Write(const unsigned char* data, size_t size) override {
    while (size > 0) {
      // WriteFile takes a 32-bit length, so data goes out in pieces of at most 1 GiB: 2.5 GiB
      // takes pieces of 1, 1 and 0.5.
      DWORD piece = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
      DWORD done = 0;
      if (!WriteFile(handle_, data, piece, &done, nullptr))
        Fault("无法写入文件：" + ErrorText(GetLastError()));
      data += done;
      size -= done;
    }
  }

  void Finish(const FileStamp& stamp) override {
    FILETIME modified;
    if (ToFileTime(stamp, modified)) SetFileTime(handle_, nullptr, nullptr, &modified);
    // Given up before anything can throw, so the destructor does not close the handle a second
    // time.
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    // On the disk before the install's journal says the tree is whole.
    const bool flushed = FlushFileBuffers(handle) != 0;
    // Read before CloseHandle can overwrite it; a flush error takes precedence over a close error.
    DWORD error = flushed ? ERROR_SUCCESS : GetLastError();
    if (!CloseHandle(handle) && flushed) error = GetLastError();
    if (error != ERROR_SUCCESS) {
      // The destructor no longer removes the file, so it is done here, after the close: the handle
      // does not share deletion.
      DeleteFileW(path_.c_str());
      Fault("无法写入文件：" + ErrorText(error));
    }
  }

  void Discard() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    DeleteFileW(path_.c_str());
  }

 private:
  std::wstring path_;
  HANDLE handle_;
};

// Checks every folder on the way for reparse points (symbolic links, junctions) once, and
// remembers the folders it has checked or made.
class Win32TreeWriter : public TreeWriter {
 public:
  explicit Win32TreeWriter(const std::string& root) : root_(WithoutTrailingDelimiter(root)) {}

  void MakeFolders(const std::vector<std::string>& parts) override { Folders(parts, parts.size()); }

  // `parts` must hold at least the file name, since size() - 1 would wrap on an empty list. With
  // root C:\app, {"bin", "a.txt"} makes or checks \bin and opens C:\app\bin\a.txt.
  std::unique_ptr<TreeFile> MakeFile(const std::vector<std::string>& parts, bool) override {
    std::wstring path = FilePath(root_ + Folders(parts, parts.size() - 1) + '\\' + parts.back());
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN;
    // OPEN_ALWAYS leaves an existing file's contents in place until it has been looked at below,
    // and the reparse flag opens a link itself instead of its target.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, kFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) OpenFault(path, GetLastError());
    // On success OPEN_ALWAYS reports through the last error whether the file was there, so no
    // other call may come in between.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      BY_HANDLE_FILE_INFORMATION info{};
      // If the query fails, the file is treated like a link and replaced.
      bool replace = !GetFileInformationByHandle(h, &info) ||
                     (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1;
      if (replace) {
        // A link or a file shared with another name is removed, not written through.
        CloseHandle(h);
        if (!DeleteFileW(path.c_str()))
          Fault("无法替换已有的文件：" + ErrorText(GetLastError()));
        // CREATE_NEW fails if something has taken the name since the deletion.
        h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, kFlags, nullptr);
        if (h == INVALID_HANDLE_VALUE) OpenFault(path, GetLastError());
      } else if (!SetEndOfFile(h)) {
        DWORD error = GetLastError();
        CloseHandle(h);
        Fault("无法替换已有的文件：" + ErrorText(error));
      }
    }
    return std::make_unique<Win32TreeFile>(std::move(path), h);
  }

  void SetFolderTime(const std::vector<std::string>& parts, const FileStamp& stamp) override {
    if (parts.empty()) return;
    FILETIME modified;
    if (!ToFileTime(stamp, modified)) return;
    std::wstring path = FilePath(root_ + Narrow(Join(parts, parts.size())));
    // A folder can be opened only with backup semantics; FILE_WRITE_ATTRIBUTES is the one right
    // SetFileTime needs.
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetFileTime(h, nullptr, nullptr, &modified);
    CloseHandle(h);
  }

 private:
  // Opening a folder for writing gives only a general refusal, so the attributes are asked for a
  // clearer message. The caller passes the error in because that query may overwrite it.
  [[noreturn]] void OpenFault(const std::wstring& path, DWORD error) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      Fault("同名文件夹已存在，无法写入文件");
    Fault("无法创建文件：" + ErrorText(error));
  }

  // The relative path of the first `count` parts, each made where missing and checked.
  std::string Folders(const std::vector<std::string>& parts, size_t count) {
    std::string relative;
    for (size_t i = 0; i < count; ++i) {
      relative += '\\';
      relative += parts[i];
      if (checked_.count(relative) != 0) continue;
      std::wstring path = FilePath(root_ + relative);
      DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Another process may have made the folder since the first query; the attributes are then
        // read again and pass the same checks.
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
          Fault("无法创建文件夹“" + relative.substr(1) + "”：" + ErrorText(GetLastError()));
        attributes = GetFileAttributesW(path.c_str());
      }
      if (attributes == INVALID_FILE_ATTRIBUTES)
        Fault("无法创建文件夹“" + relative.substr(1) + "”：" + ErrorText(GetLastError()));
      // Tested before the folder bit, because a link to a folder carries both.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        Fault("“" + relative.substr(1) + "”是链接，不会经由链接写入");
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        Fault("“" + relative.substr(1) + "”已作为文件存在，无法用作文件夹");
      // Reached only after both checks pass. Names are remembered as spelled, so "\Bin" after
      // "\bin" is merely checked again.
      checked_.insert(relative);
    }
    return relative;
  }

  std::string root_;
  std::unordered_set<std::string> checked_;
};

}  // namespace

ReadOnlyFile::ReadOnlyFile(const std::string& path) : handle_(-1) {
  HANDLE h = CreateFileW(FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    Fault(ErrorText(GetLastError()));
  LARGE_INTEGER size{};
  // Pipes and consoles have no fixed size or offsets to read at. The handle is closed by hand, as
  // the destructor does not run when the constructor throws.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    Fault("不是普通文件");
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  size_ = static_cast<uint64_t>(size.QuadPart);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Fills the whole buffer or throws. The OVERLAPPED carries the position, so no seek is needed:
// offset 0x100000010 splits into Offset 0x10 and OffsetHigh 1.
void ReadOnlyFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    DWORD piece = static_cast<DWORD>(count < (1u << 30) ? count : (1u << 30));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), p, piece, &done, &at)) {
      DWORD error = GetLastError();
      // Reading at the end with an OVERLAPPED fails with this code instead of returning zero
      // bytes; both cases end in the same fault.
      if (error != ERROR_HANDLE_EOF)
        Fault(ErrorText(error));
      done = 0;
    }
    if (done == 0) Fault("文件在读取时变短了");
    p += done;
    offset += done;
    count -= done;
  }
}

void MakeRootFolder(const std::string& root) {
  if (!ForceDirectories(root)) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(FilePath(root).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      Fault("不是文件夹");
    Fault(ErrorText(error));
  }
  // Checked after success too. Only the folder bit counts, so a root that is itself a link to a
  // folder is accepted, unlike the folders below it.
  DWORD attributes = GetFileAttributesW(FilePath(root).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    Fault("不是文件夹");
}

std::unique_ptr<TreeWriter> NewTreeWriter(const std::string& root) {
  return std::make_unique<Win32TreeWriter>(root);
}

// Gives paths that differ only in letter case the same key: {"Bin", "a.TXT"} becomes "\BIN\A.TXT".
// The invariant locale keeps it independent of the user's language, and if the mapping fails the
// path stays as spelled.
std::string PathKey(const std::vector<std::string>& parts) {
  std::wstring path = Join(parts, parts.size());
  if (!path.empty()) {
    std::wstring upper(path.size(), L'\0');
    int got = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()),
                            upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (got > 0) path = upper.substr(0, static_cast<size_t>(got));
  }
  return Narrow(path);
}

}  // namespace qv
