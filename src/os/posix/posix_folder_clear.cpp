#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "os/folder_clear.h"

namespace qv {

namespace {

constexpr mode_t kOwnerAll = S_IRUSR | S_IWUSR | S_IXUSR;

void Note(int& first_error, int error) {
  if (first_error == 0) first_error = error;
}

// Opens the folder `name` of `dir` without following a link, giving it back its owner's bits
// when they keep it from being listed or emptied.
int OpenFolderAt(int dir, const char* name, const struct stat& st) {
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && ::fchmodat(dir, name, (st.st_mode & 07777) | kOwnerAll, 0) == 0)
    fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && (st.st_mode & kOwnerAll) != kOwnerAll) ::fchmod(fd, (st.st_mode & 07777) | kOwnerAll);
  return fd;
}

// Empties the open folder `dir` (which it closes). Every step goes through the folder's
// descriptor with links not followed, so an entry swapped for a link meanwhile is not
// entered either. Folders of another file system (mount points) are left alone.
void ClearAt(int dir, dev_t device, int& first_error) {
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    Note(first_error, errno);
    ::close(dir);
    return;
  }
  // Read the names first: removing entries while reading may skip some.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) Note(first_error, errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) {
        Note(first_error, EXDEV);
        continue;
      }
      const int sub = OpenFolderAt(dir, name.c_str(), st);
      if (sub < 0) {
        Note(first_error, errno);
        continue;
      }
      ClearAt(sub, device, first_error);
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) Note(first_error, errno);
      continue;
    }
    // A link goes as the link itself; a file needs no bit of its own to go.
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) Note(first_error, errno);
  }
  ::closedir(listing);
}

}  // namespace

bool RemoveEntry(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return ::rmdir(path.c_str()) == 0;
  return ::unlink(path.c_str()) == 0;
}

bool RemoveTree(const std::string& path) {
  if (IsBlank(path)) {
    errno = EINVAL;
    return false;
  }
  try {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    const int dir = OpenFolderAt(AT_FDCWD, path.c_str(), st);
    if (dir < 0) return false;
    int first_error = 0;
    ClearAt(dir, st.st_dev, first_error);
    if (::rmdir(path.c_str()) == 0) return true;
    if (first_error != 0) errno = first_error;
    return false;
  } catch (...) {
    // Out of memory while listing: what was not removed stays, as for any other failure.
    errno = ENOMEM;
    return false;
  }
}

}  // namespace qv
