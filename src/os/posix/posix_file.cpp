#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "os/file.h"
#include "os/stream.h"

namespace qv {

uint32_t LastOSError() { return static_cast<uint32_t>(errno); }

std::string SysErrorMessage(uint32_t code) {
  char buf[256] = {};
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
  std::string message = text ? text : "";
  // Callers want the bare sentence, as on Windows.
  while (!message.empty() &&
         (static_cast<unsigned char>(message.back()) <= ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

EntryKind KindOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::File;
}

}  // namespace

EntryKind EntryKindAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::Missing;
  return KindOf(st);
}

bool ListFolder(const std::string& folder, std::vector<FolderItem>& items) {
  items.clear();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    const int error = errno;
    ::close(dir);
    errno = error;
    return false;
  }
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // One look through the folder's descriptor: the kind of this entry, not of a namesake.
    struct stat st {};
    FolderItem item{name, EntryKind::Missing};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) item.kind = KindOf(st);
    items.push_back(std::move(item));
    errno = 0;
  }
  const int error = errno;
  ::closedir(listing);
  errno = error;
  return error == 0;
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  const std::string dir = WithoutTrailingDelimiter(path);
  if (DirectoryExists(dir)) return true;
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(dir.substr(0, slash)))
    return false;
  return ::mkdir(dir.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(dir));
}

bool DeleteFileAt(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool MoveFileTo(const std::string& from, const std::string& to) {
  // Never replace an existing target: link() fails with EEXIST where rename() would not.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  // Filesystems without hard links: check, then rename (a narrow race is accepted there).
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool IsFileInUseError(uint32_t code) { return code == EBUSY; }

bool IsDiskFullError(uint32_t code) { return code == ENOSPC || code == EDQUOT; }

bool QueryFileSize(const std::string& path, int64_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  size = static_cast<int64_t>(st.st_size);
  return true;
}

int64_t FreeDiskSpace(const std::string& path) {
  if (path.empty()) return -1;
  std::string dir = path;
  // The installation folder is made only at the Install press: ask its nearest parent.
  for (;;) {
    dir = WithoutTrailingDelimiter(dir);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) break;
    if (dir == "/" || dir == ".") return -1;
    const size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  }
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

bool OSFile::Open(const std::string& path, unsigned access, unsigned share, bool create) {
  Close();
  int flags = O_CLOEXEC;
  flags |= access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  // Truncated only once the lock is held: another holder's bytes must survive a failed open.
  if (create) flags |= O_CREAT;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return false;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  // Sharing is advisory here: exclusive takes a write lock, deny-read/deny-write a read lock.
  int lock_op = 0;
  if (share == fmShareExclusive) lock_op = LOCK_EX;
  if (share == fmShareDenyWrite || share == fmShareDenyRead) lock_op = LOCK_SH;
  if (lock_op && ::flock(fd, lock_op | LOCK_NB) != 0) {
    const int err = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    errno = err;
    return false;
  }
  // An empty file is left as it is: ext4 takes a truncation to zero for a file being
  // replaced and flushes all that was written when it is closed (half a second for 1 GiB).
  if (create && (!known || st.st_size != 0) && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  handle_ = fd;
  return true;
}

void OSFile::Close() {
  if (handle_ != kInvalid) {
    ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
  }
}

int32_t OSFile::Read(void* buffer, int32_t count) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<int32_t>(n);
  }
}

int32_t OSFile::Write(const void* buffer, int32_t count) {
  const char* p = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::write(static_cast<int>(handle_), p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : -1;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t OSFile::Seek(int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Current ? SEEK_CUR
                     : origin == SeekOrigin::End   ? SEEK_END
                                                      : SEEK_SET;
  return static_cast<int64_t>(::lseek(static_cast<int>(handle_), offset, whence));
}

bool OSFile::Truncate(int64_t size) {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) == 0 && st.st_size == size) return true;  // as above
  return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0;
}

std::string UserHomeFolder() {
  // $HOME first, as the desktop's own programs do; the password database when it is unset.
  if (const char* home = getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "";
}

std::string UserStateFolder() {
  if (const char* state = getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return state;
  }
  const std::string home = UserHomeFolder();
  return home.empty() ? std::string() : home + "/.local/state";
}

}  // namespace qv
