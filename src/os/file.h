// Files and folders through the operating system (CreateFileW and friends; open(2) and
// friends). Paths are UTF-8; on Windows they are converted to UTF-16 at the call, with the
// long-path form where needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

#ifdef _WIN32
inline constexpr char kPathDelim = '\\';
#else
inline constexpr char kPathDelim = '/';
#endif

// The folder part of a path, up to and including its last separator (or a drive colon), and
// the rest. Separators: "\\" and "/" on Windows, whose file calls take both; "/" elsewhere,
// where "\\" is an ordinary name character.
std::string ExtractFilePath(const std::string& file_name);
std::string ExtractFileName(const std::string& file_name);

// Paths built from a folder text as typed or picked, for this system (the default) or for
// the other one's rules in tests: "\\" and "/" both end a folder when `delimiter` is "\\".
bool IsPathDelimiter(char c, char delimiter = kPathDelim);
// The folder without its trailing delimiters; a root ("/", "D:\\") keeps its own.
std::string WithoutTrailingDelimiter(std::string folder, char delimiter = kPathDelim);
// The folder, one delimiter and the name, however many delimiters the folder ended with.
std::string JoinPath(const std::string& folder, std::string_view name, char delimiter = kPathDelim);

// What is at a path, its last part not followed. A link is a link whatever it points at: a
// symbolic link, a junction or any other reparse point, and under Wine a host's symbolic
// link, which looks like a plain file or folder there. Anything else that is not a folder (a
// device, a pipe) counts as a file.
enum class EntryKind { Missing, File, Folder, Link };
EntryKind EntryKindAt(const std::string& path);

struct FolderItem {
  std::string name;
  EntryKind kind = EntryKind::Missing;
};
// The entries of a folder ("." and ".." left out) in the system's order, each of the kind
// EntryKindAt would tell. `folder` itself is taken as given. False with the error code set
// when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<FolderItem>& items);

// The last error code of the calling thread (GetLastError; errno) and its system text,
// without trailing blanks, line breaks or full stop.
uint32_t LastOSError();
std::string SysErrorMessage(uint32_t code);
// Whether an open failed because another handle holds the file (sharing or lock conflict).
bool IsFileInUseError(uint32_t code);
// The volume (or the user's quota on it) is full.
bool IsDiskFullError(uint32_t code);

bool FileExists(const std::string& path);        // a file, links followed; a folder is not
bool DirectoryExists(const std::string& path);   // links followed
bool ForceDirectories(const std::string& path);  // the folder and every missing parent
bool DeleteFileAt(const std::string& path);
// Moves a file; fails (false, error code set) when `to` exists.
bool MoveFileTo(const std::string& from, const std::string& to);

// Size of a file from its attributes; the file is not opened. False and the error code set
// on failure.
bool QueryFileSize(const std::string& path, int64_t& size);

// Bytes this user may still write on the volume that holds `path`, or, while `path` does not
// exist yet, its nearest existing parent folder. -1 when that cannot be found out.
int64_t FreeDiskSpace(const std::string& path);

// The current user's home folder (the profile folder on Windows); empty when unknown.
std::string UserHomeFolder();
// Where this user's programs keep their own state: the local application data folder on
// Windows, $XDG_STATE_HOME (when absolute) or ~/.local/state elsewhere; empty when unknown.
std::string UserStateFolder();

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// An open file handle (HANDLE; file descriptor). Move-only; closes on destruction.
class OSFile {
 public:
  OSFile() = default;
  ~OSFile() { Close(); }
  OSFile(OSFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
  OSFile& operator=(OSFile&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = kInvalid;
    }
    return *this;
  }
  OSFile(const OSFile&) = delete;
  OSFile& operator=(const OSFile&) = delete;

  // Access and share as the file stream's open mode and share flags (os/stream.h).
  // `create` makes a new empty file (truncating an existing one).
  // False and the error code set on failure.
  bool Open(const std::string& path, unsigned access, unsigned share, bool create);
  void Close();
  bool IsOpen() const { return handle_ != kInvalid; }

  // -1 on failure (error code set).
  int32_t Read(void* buffer, int32_t count);
  int32_t Write(const void* buffer, int32_t count);
  int64_t Seek(int64_t offset, SeekOrigin origin);
  bool Truncate(int64_t size);  // sets the end of file at `size`

 private:
  static constexpr intptr_t kInvalid = -1;
  intptr_t handle_ = kInvalid;
};

}  // namespace qv
