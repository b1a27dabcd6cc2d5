#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "os/folder_clear.h"

namespace qv {

namespace {

bool BlankOrControl(unsigned char c) { return c <= ' '; }

// Empties the open folder `dir` (which it closes). Every step goes through the folder's
// descriptor with links not followed, so an entry swapped for a link meanwhile is not
// entered either. Folders of another file system (mount points) are left alone.
void ClearAt(int dir, const std::string* keep_name, dev_t device) {
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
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
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The spared folder; a link of that name (a cache moved elsewhere) stays as well.
    if (keep_name != nullptr && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) &&
        SameTextAscii(name, *keep_name))
      continue;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) continue;
      const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      ClearAt(sub, nullptr, device);
      ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);  // stays when something in it stayed
      continue;
    }
    // Windows's DeleteFile refuses read-only files; so do we, whoever runs this.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) continue;
    ::unlinkat(dir, name.c_str(), 0);  // a link goes as the link itself
  }
  ::closedir(listing);
}

}  // namespace

void DeleteFolderExcept(const std::string& folder, const std::string& keep_name) noexcept {
  try {
    size_t first = 0, last = folder.size();
    while (first < last && BlankOrControl(static_cast<unsigned char>(folder[first]))) ++first;
    while (last > first && BlankOrControl(static_cast<unsigned char>(folder[last - 1]))) --last;
    if (first == last) return;
    std::string base = folder;
    if (base.back() != '/') base += '/';
    const int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (dir >= 0 && ::fstat(dir, &st) == 0) {
      ClearAt(dir, &keep_name, st.st_dev);
    } else if (dir >= 0) {
      ::close(dir);
    }
    ::rmdir(base.c_str());
  } catch (...) {
    // Out of memory while listing: what was not deleted stays, as for any other failure.
  }
}

}  // namespace qv
