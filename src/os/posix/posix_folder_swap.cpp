/*
 * Supplies the steps for putting one folder in place of another: finding out what stands at a
 * path, listing a folder, renaming or exchanging names, writing and reading small files, and
 * locking a folder. The path functions report failure through their return value, while the two
 * lock functions throw InOutError. A caller takes FolderLockKey first and passes that key to
 * NewFolderLock, which refuses a folder that was replaced in between. No state is shared between
 * calls; a lock lives only in the object handed out.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "base/exceptions.h"
#include "os/file.h"
#include "os/folder_swap.h"

namespace qv {

namespace {

// The callers fill `st` without following links, so a symbolic link comes out as Other, whatever
// it points to.
PathKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return PathKind::File;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  return PathKind::Other;
}

// A folder's identity, whichever name reached it.
std::string FolderKeyOf(const struct stat& st) {
  // An inode number is unique only within its file system, so the device goes in front: device
  // 2049 and inode 77 give "2049:77".
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Owns the descriptor that carries the flock. Closing it in the destructor releases the lock; the
// lock file itself stays in the folder.
class FlockLock final : public FolderNameLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

// None stands for every lstat failure, so a path that may not be looked at reads the same as a
// missing one.
PathKind PathKindAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return PathKind::None;
  return KindOf(st);
}

bool ListFolder(const std::string& folder, std::vector<FolderItem>& items) {
  items.clear();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  // On success the listing owns `dir`, and closedir closes both; only when this call fails must
  // `dir` be closed by hand.
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    // close may overwrite errno, so the caller's reason is saved around it.
    const int error = errno;
    ::close(dir);
    errno = error;
    return false;
  }
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    FolderItem item{name, PathKind::None};
    // An entry that vanishes between readdir and this call stays in the list with kind None.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) item.kind = KindOf(st);
    items.push_back(std::move(item));
  }
  ::closedir(listing);
  return true;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // These two errors say that the flag is not supported. Others, EEXIST among them, are real
  // answers and go to the caller in errno.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: check, then rename (a narrow race is accepted there).
  if (PathKindAt(to) != PathKind::None) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool CanExchangePaths() { return true; }

bool ExchangePaths(const std::string& a, const std::string& b) {
  // Both names must exist; they trade places in one step, so neither is missing at any moment.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool MakePrivateFolders(const std::string& path) { return ForceDirectories(path); }

bool WriteFileDurably(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part: if 4 of 10 bytes go through, the next round starts at byte 4
    // with 6 left.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Success is reported only after the data was flushed, because write alone may leave it in the
  // system's cache.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  if (::close(fd) != 0) return false;
  // The name in its folder must reach the disk as well.
  const std::string folder = ExtractFilePath(path);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: if the folder cannot be opened or flushed, the result is still true, since the
  // file's own content is already on disk.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool ReadSmallFile(const std::string& path, std::string& text, size_t limit) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  // Turns away devices, pipes and oversized files before anything is read; checking the open
  // descriptor means that the file checked is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The limit is checked again because the file may grow after fstat. With a limit of 5000, a
    // first read of 4096 bytes leaves room for 904; one more gives false. Only a read of 0, the
    // end of the file, gives true.
    if (n <= 0 || text.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return n == 0;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

bool FilesCanBeHeld() { return false; }

std::vector<std::string> ProgramsUsingFiles(const std::vector<std::string>&) {
  // Nothing locks files here: a running client keeps its old files through the swap.
  return {};
}

std::string FirstHeldFile(const std::vector<std::string>&) { return ""; }

// Follows links, as the open in NewFolderLock does, so a folder and a link to it share one key.
std::string FolderLockKey(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throw InOutError(std::generic_category().message(errno));
  if (!S_ISDIR(st.st_mode)) throw InOutError(std::generic_category().message(ENOTDIR));
  return FolderKeyOf(st);
}

// Has three outcomes: a lock object, nullptr when someone else holds the lock, and an exception
// for other failures.
std::unique_ptr<FolderNameLock> NewFolderLock(const std::string& folder, const std::string& key) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throw InOutError(std::generic_category().message(errno));
  // Takes the error by value, so the close cannot change it, and always throws: code after a call
  // to it does not run.
  auto fail = [dir](int error) {
    ::close(dir);
    throw InOutError(std::generic_category().message(error));
  };
  struct stat st {};
  if (::fstat(dir, &st) != 0) fail(errno);
  if (FolderKeyOf(st) != key) fail(ESTALE);  // replaced since its key was taken
  // A holder that removes the lock file (the uninstaller, just before the folder) frees the
  // old file for whoever opened it meanwhile: the lock counts only on the file that is in the
  // folder now.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd =
        ::openat(dir, kFolderLockFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) fail(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error != EWOULDBLOCK) fail(error);
      ::close(dir);
      return nullptr;
    }
    struct stat held {}, named {};
    // Compares the locked file with the one now under the name. If they differ, the lock is
    // dropped and the next round opens or creates the current file.
    if (::fstat(fd, &held) == 0 && ::fstatat(dir, kFolderLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      ::close(dir);
      return std::make_unique<FlockLock>(fd);
    }
    ::close(fd);
  }
  fail(EAGAIN);
  return nullptr;
}

}  // namespace qv
