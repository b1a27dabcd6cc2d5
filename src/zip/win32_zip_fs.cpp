/*
 * Writes extracted entries below a target folder and reads archives by offset, through the
 * wide-character Win32 calls. UTF-8 paths become long-form paths, and the folders leading to an
 * entry are made or checked for links before its file is opened. PrepareTarget makes the target
 * first; the writer then forms paths from it as text. An output file holds its own handle and full
 * path, so it needs nothing from the writer afterwards.
 */
#include <windows.h>

#include <unordered_set>

#include "zip/zip_fs.h"

namespace qv {

namespace {

// The first call measures and the second fills. Invalid UTF-8 turns into replacement characters
// instead of failing. Empty text returns early because the API reports a zero length as an error.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int length = static_cast<int>(text.size());
  int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<size_t>(wide > 0 ? wide : 0), L'\0');
  if (wide > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), wide);
  return out;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int length = static_cast<int>(text.size());
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  // The system allocates the text, hence LocalFree. Inserts are ignored because there are no
  // arguments to fill placeholders such as %1.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // System messages end in a line break, which would split the sentence they are put into.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  if (message.empty()) return "系统错误 " + std::to_string(error);
  return Narrow(message);
}

[[noreturn]] void WriteFault(const std::string& entryName, const std::string& reason) {
  throw ZipError("解压“" + entryName + "”失败：" + reason);
}

// The full path in the long-path form, so paths past MAX_PATH work and no name is reinterpreted.
std::wstring LongPath(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // Makes the path absolute, resolves "." and ".." and turns "/" into "\", none of which Windows
  // does for a path already in long form.
  DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return wide;
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  // `need` counts the terminating null and `got` doesn't, so this cuts it off.
  full.resize(got);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  // A folder text ending in "\" gives doubled separators; the long form takes none of them.
  for (size_t at = 2; at + 1 < full.size();) {
    // Starting at 2 keeps the leading pair of a network path. `at` stays put after an erase, so
    // three separators in a row also shrink to one.
    if (full[at] == L'\\' && full[at + 1] == L'\\')
      full.erase(at + 1, 1);
    else
      ++at;
  }
  // "\\srv\share\x" becomes "\\?\UNC\srv\share\x", and "C:\x" becomes "\\?\C:\x".
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Each part gets a leading separator, {"a", "b"} giving "\a\b", so the result can be appended
// straight to the root.
std::wstring Join(const std::vector<std::string>& parts, size_t count) {
  std::wstring path;
  for (size_t i = 0; i < count; ++i) {
    path += L'\\';
    path += Wide(parts[i]);
  }
  return path;
}

bool ToFileTime(const ZipEntryTime& time, FILETIME& out) {
  if (time.hasUtc) {
    // A FILETIME counts 100 ns ticks from 1601, and this is 1970 in that count. One second and 500
    // ns past 1970 adds 10000000 + 5 to it.
    constexpr int64_t kEpochDiff = 116444736000000000LL;
    int64_t ticks = time.utcSeconds * 10000000LL + time.nanoseconds / 100 + kEpochDiff;
    // A time before 1601 has no FILETIME, so the caller leaves the time unset.
    if (ticks < 0) return false;
    out.dwLowDateTime = static_cast<DWORD>(ticks);
    out.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return true;
  }
  FILETIME local;
  // DOS times are local. Impossible fields make the first conversion fail, which also leaves the
  // time unset.
  return DosDateTimeToFileTime(time.dosDate, time.dosTime, &local) &&
         LocalFileTimeToFileTime(&local, &out);
}

// Owns the handle, which is INVALID_HANDLE_VALUE once finished or discarded. Destruction before
// that deletes the partial file, also when a failed Write throws.
class Win32OutputFile : public OutputFile {
 public:
  Win32OutputFile(std::wstring path, HANDLE handle, std::string entryName)
      : path_(std::move(path)), handle_(handle), entryName_(std::move(entryName)) {}
  ~Win32OutputFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) Discard();
  }

  void Write(const unsigned char* data, size_t size) override {
    while (size > 0) {
      // WriteFile takes a 32-bit count, so a larger block goes in pieces: 2.5 GiB as 1, 1 and 0.5.
      DWORD piece = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
      DWORD done = 0;
      if (!WriteFile(handle_, data, piece, &done, nullptr))
        WriteFault(entryName_, "无法写入文件：" + ErrorText(GetLastError()));
      data += done;
      size -= done;
    }
  }

  void Finish(const ZipEntryTime& time) override {
    FILETIME modified;
    // Set after the last write, which would otherwise change it. Creation and access time stay as
    // they are, and a failure is ignored.
    if (ToFileTime(time, modified)) SetFileTime(handle_, nullptr, nullptr, &modified);
    HANDLE handle = handle_;
    // Cleared before closing, so the destructor doesn't close the handle a second time if this
    // throws.
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) {
      DWORD error = GetLastError();
      DeleteFileW(path_.c_str());
      WriteFault(entryName_, "无法写入文件：" + ErrorText(error));
    }
  }

  void Discard() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    // Closing comes first: the handle doesn't share deletion, so DeleteFileW would fail while it
    // is open.
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    DeleteFileW(path_.c_str());
  }

 private:
  std::wstring path_;
  HANDLE handle_;
  std::string entryName_;
};

// Checks every folder on the way for reparse points (symbolic links, junctions) once, and
// remembers the folders it has checked or made.
class Win32TargetWriter : public TargetWriter {
 public:
  explicit Win32TargetWriter(const std::string& target) : root_(LongPath(target)) {
    while (root_.size() > 7 && root_.back() == L'\\') root_.pop_back();
  }

  void MakeFolders(const std::vector<std::string>& parts, const std::string& entryName) override {
    Folders(parts, parts.size(), entryName);
  }

  std::unique_ptr<OutputFile> CreateOutputFile(const std::vector<std::string>& parts, bool,
                                         const std::string& entryName) override {
    std::wstring path = root_ + Folders(parts, parts.size() - 1, entryName) + L'\\' + Wide(parts.back());
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN;
    // OPEN_ALWAYS keeps the old contents, and the reparse flag opens a link itself rather than its
    // target. What is there can thus be examined before anything is lost; a plain file is then
    // emptied by SetEndOfFile at position 0.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, kFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) OpenFault(path, entryName, GetLastError());
    // A successful OPEN_ALWAYS reports here whether the file was already there, so no other call
    // may come between.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      BY_HANDLE_FILE_INFORMATION info{};
      // A file whose details can't be read is replaced as well.
      bool replace = !GetFileInformationByHandle(h, &info) ||
                     (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1;
      if (replace) {
        // A link or a file shared with another name is removed, not written through.
        CloseHandle(h);
        if (!DeleteFileW(path.c_str()))
          WriteFault(entryName, "无法替换已有的文件：" + ErrorText(GetLastError()));
        // CREATE_NEW fails if the name has been taken again since the deletion.
        h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, kFlags, nullptr);
        if (h == INVALID_HANDLE_VALUE) OpenFault(path, entryName, GetLastError());
      } else if (!SetEndOfFile(h)) {
        // Read before CloseHandle, which may overwrite it.
        DWORD error = GetLastError();
        CloseHandle(h);
        WriteFault(entryName, "无法替换已有的文件：" + ErrorText(error));
      }
    }
    return std::make_unique<Win32OutputFile>(std::move(path), h, entryName);
  }

  // Best effort: each failure just returns. It belongs after the folder's contents are written,
  // since creating entries updates the folder's time.
  void SetFolderTime(const std::vector<std::string>& parts, const ZipEntryTime& time) override {
    if (parts.empty()) return;
    FILETIME modified;
    if (!ToFileTime(time, modified)) return;
    std::wstring path = root_ + Join(parts, parts.size());
    // Opening a folder needs the backup flag. The reparse flag makes a link in its place take the
    // time itself instead of passing it on.
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetFileTime(h, nullptr, nullptr, &modified);
    CloseHandle(h);
  }

 private:
  [[noreturn]] void OpenFault(const std::wstring& path, const std::string& entryName, DWORD error) {
    // Opening a folder as a file fails with a plain access error, so the attributes are asked to
    // give a clearer reason. `error` is passed in because this call may replace the last error.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      WriteFault(entryName, "同名文件夹已存在，无法写入文件");
    WriteFault(entryName, "无法创建文件：" + ErrorText(error));
  }

  // The relative path of the first `count` parts, each made where missing and checked.
  std::wstring Folders(const std::vector<std::string>& parts, size_t count, const std::string& entryName) {
    // For {"a", "b"} it checks "\a", then "\a\b", and returns the latter. A count of 0 returns an
    // empty string, meaning the root itself.
    std::wstring relative;
    for (size_t i = 0; i < count; ++i) {
      relative += L'\\';
      relative += Wide(parts[i]);
      if (checked_.count(relative) != 0) continue;
      std::wstring path = root_ + relative;
      DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Something else may have made the name meanwhile. That is no failure yet: the attributes
        // read next decide whether it will do.
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
          WriteFault(entryName, "无法创建文件夹“" + Narrow(relative.substr(1)) + "”：" + ErrorText(GetLastError()));
        attributes = GetFileAttributesW(path.c_str());
      }
      if (attributes == INVALID_FILE_ATTRIBUTES)
        WriteFault(entryName, "无法创建文件夹“" + Narrow(relative.substr(1)) + "”：" + ErrorText(GetLastError()));
      // Tested before the folder bit, because a junction or a folder link carries both.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        WriteFault(entryName, "“" + Narrow(relative.substr(1)) + "”是链接，不会经由链接写入");
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        WriteFault(entryName, "“" + Narrow(relative.substr(1)) + "”已作为文件存在，无法用作文件夹");
      checked_.insert(relative);
    }
    return relative;
  }

  std::wstring root_;
  std::unordered_set<std::wstring> checked_;
};

}  // namespace

ArchiveFile::ArchiveFile(const std::string& path) : path_(path), handle_(-1) {
  // Sharing only reading keeps others from opening the archive to write or delete it while it is
  // in use, so size_ stays true.
  HANDLE h = CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw ZipError("无法打开压缩包“" + path + "”：" + ErrorText(GetLastError()));
  LARGE_INTEGER size{};
  // Pipes and consoles open too, but have no fixed size or offsets to read at.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    throw ZipError("无法打开压缩包“" + path + "”：不是普通文件");
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  size_ = static_cast<uint64_t>(size.QuadPart);
}

ArchiveFile::~ArchiveFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Fills the whole count or throws. Each ReadFile gets its offset through OVERLAPPED, split into
// two 32-bit halves, so the handle's current position doesn't matter.
void ArchiveFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    DWORD piece = static_cast<DWORD>(count < (1u << 30) ? count : (1u << 30));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), p, piece, &done, &at)) {
      DWORD error = GetLastError();
      // With an explicit offset, reading at the end is reported as this error rather than as zero
      // bytes; both lead to the same message below.
      if (error != ERROR_HANDLE_EOF)
        throw ZipError("读取压缩包“" + path_ + "”失败：" + ErrorText(error));
      done = 0;
    }
    if (done == 0) throw ZipError("读取压缩包“" + path_ + "”失败：文件在读取时变短了");
    p += done;
    offset += done;
    count -= done;
  }
}

void PrepareTarget(const std::string& target) {
  if (target.empty()) throw ZipError("目标文件夹为空");
  std::wstring full = LongPath(target);
  // Skip the volume: "\\?\C:\" or "\\?\UNC\server\share\".
  size_t start = 4;
  // In "\\?\UNC\srv\share\a" the search from 8 finds the separator after srv, and the next one
  // ends the share. In "\\?\C:\a\b" start is 6.
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    start = full.find(L'\\', 8);
    if (start != std::wstring::npos) start = full.find(L'\\', start + 1);
  } else {
    start = full.find(L'\\', 4);
  }
  for (size_t at = start; at != std::wstring::npos && at < full.size(); at = full.find(L'\\', at + 1)) {
    // The volume root at `start` is skipped. Failures are ignored, since these folders may exist
    // already; making the last one shows whether the path works.
    if (at > start) CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
  }
  if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw ZipError("无法创建目标文件夹“" + target + "”：" + ErrorText(GetLastError()));
  // A plain file with the target's name also counts as already existing, so the kind is checked
  // separately.
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    throw ZipError("无法创建目标文件夹“" + target + "”：不是文件夹");
}

std::unique_ptr<TargetWriter> NewTargetWriter(const std::string& target) {
  return std::make_unique<Win32TargetWriter>(target);
}

// Paths differing only in case share a key, as they name the same file by default on Windows:
// "Docs", "a.TXT" gives "\DOCS\A.TXT".
std::string PathKey(const std::vector<std::string>& parts) {
  std::wstring path = Join(parts, parts.size());
  if (!path.empty()) {
    std::wstring upper(path.size(), L'\0');
    // The invariant locale keeps keys the same under every user language. If the mapping fails,
    // the path keeps its case.
    int got = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()),
                            upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (got > 0) path = upper.substr(0, static_cast<size_t>(got));
  }
  return Narrow(path);
}

}  // namespace qv
