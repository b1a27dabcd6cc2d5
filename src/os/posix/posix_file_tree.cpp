/*
 * Writes a tree of files and folders below one root and reads ordinary files at given offsets.
 * MakeRootFolder has to come before NewTreeWriter, which opens the root but does not make it. The
 * writer then reaches every parent folder through OpenFolder, which makes what is missing, and
 * MakeFile returns a file object that is filled with Write and closed with Finish. Most failures
 * leave as InOutError; setting times is best effort.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/exceptions.h"
#include "os/file_tree.h"

namespace qv {

namespace {

std::string ErrorText(int error) { return std::generic_category().message(error); }

[[noreturn]] void Fault(const std::string& reason) { throw InOutError(reason); }

std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += parts[i];
  }
  return path;
}

// UTIME_OMIT when the archive's time makes no sense.
timespec ToTimespec(const FileStamp& stamp) {
  timespec ts{};
  if (stamp.has_utc) {
    ts.tv_sec = static_cast<time_t>(stamp.utc_seconds);
    ts.tv_nsec = static_cast<long>(stamp.nanoseconds);
    return ts;
  }
  // DOS fields hold local time in steps of two seconds. Date 0x5A21 gives 45 + 80 = 125 (2025),
  // month 1 - 1 = 0 and day 1; time 0x6B90 gives 13:28 and 16 * 2 = 32 seconds: 2025-01-01
  // 13:28:32.
  tm parts{};
  parts.tm_year = (stamp.dos_date >> 9) + 80;
  parts.tm_mon = ((stamp.dos_date >> 5) & 15) - 1;
  parts.tm_mday = stamp.dos_date & 31;
  parts.tm_hour = stamp.dos_time >> 11;
  parts.tm_min = (stamp.dos_time >> 5) & 63;
  parts.tm_sec = (stamp.dos_time & 31) * 2;
  // Leaves it to mktime whether summer time applied on that date.
  parts.tm_isdst = -1;
  if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday == 0 || parts.tm_hour > 23 ||
      parts.tm_min > 59 || parts.tm_sec > 59) {
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  time_t t = mktime(&parts);
  if (t == static_cast<time_t>(-1)) {
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  ts.tv_sec = t;
  return ts;
}

// dir_fd is borrowed from the writer's cached folder and is needed to remove the file by name.
// Finish or discard the file before the writer moves to another folder, which closes that handle.
// A file destroyed without Finish is removed, so an exception leaves no half-written one.
class PosixOutputFile : public TreeFile {
 public:
  PosixOutputFile(int dir_fd, std::string name, int fd)
      : dir_fd_(dir_fd), name_(std::move(name)), fd_(fd) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) Discard();
  }

  void Write(const unsigned char* data, size_t size) override {
    while (size > 0) {
      ssize_t done = ::write(fd_, data, size);
      if (done < 0) {
        if (errno == EINTR) continue;
        Fault("无法写入文件：" + ErrorText(errno));
      }
      data += done;
      size -= static_cast<size_t>(done);
    }
  }

  void Finish(const FileStamp& stamp) override {
    // Set after the last Write, which would change the modification time again. An unusable stamp
    // leaves both times as they are.
    timespec times[2] = {ToTimespec(stamp), ToTimespec(stamp)};
    if (times[1].tv_nsec != UTIME_OMIT) futimens(fd_, times);
    // Its write-out starts now, beside the unpacking of the next files: the one flush of the
    // whole tree at the end then has little left to wait for.
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    // Given up before the close: Linux releases the descriptor even when close reports an error,
    // so neither Discard nor the destructor may close it again. A late write error can show up
    // here, and the file is then removed.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      int error = errno;
      unlinkat(dir_fd_, name_.c_str(), 0);
      Fault("无法写入文件：" + ErrorText(error));
    }
  }

  void Discard() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    unlinkat(dir_fd_, name_.c_str(), 0);
  }

 private:
  int dir_fd_;
  std::string name_;
  int fd_;
};

// Walks folders by handle (openat with O_NOFOLLOW), so no link on the way is ever followed,
// however the tree changes meanwhile. Remembers the last folder: entries come folder by folder.
class PosixTreeWriter : public TreeWriter {
 public:
  explicit PosixTreeWriter(const std::string& root) {
    root_fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_ < 0) Fault(ErrorText(errno));
    cached_fd_ = root_fd_;
  }
  ~PosixTreeWriter() override {
    // Both are the same handle while the root is the cached folder; it must be closed only once.
    if (cached_fd_ != root_fd_) ::close(cached_fd_);
    ::close(root_fd_);
  }

  void MakeFolders(const std::vector<std::string>& parts) override {
    OpenFolder(parts, parts.size());
  }

  std::unique_ptr<TreeFile> MakeFile(const std::vector<std::string>& parts,
                                       bool executable) override {
    // parts must hold at least the file's own name, or size() - 1 wraps around.
    int dir_fd = OpenFolder(parts, parts.size() - 1);
    const std::string& name = parts.back();
    struct stat st{};
    bool existed = false;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) Fault("同名文件夹已存在，无法写入文件");
      // A link, a device or a file shared with another name is removed, not written through.
      if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
        if (unlinkat(dir_fd, name.c_str(), 0) != 0)
          Fault("无法替换已有的文件：" + ErrorText(errno));
      } else {
        existed = true;
      }
    }
    // O_NOFOLLOW still refuses a link that was put here after the look above.
    int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    executable ? 0777 : 0666);
    if (fd < 0) Fault("无法创建文件：" + ErrorText(errno));
    if (existed) {
      // The mode passed to openat counts only for a new file, so a kept one is adjusted here.
      // Executable adds the execute bit wherever there is a read bit: 0640 becomes 0750. Otherwise
      // the execute bits go: 0755 becomes 0644.
      mode_t mode = st.st_mode & 07777;
      mode_t wanted = executable ? (mode | ((mode & 0444) >> 2)) : (mode & ~mode_t{0111});
      if (wanted != mode) fchmod(fd, wanted);
    }
    return std::make_unique<PosixOutputFile>(dir_fd, name, fd);
  }

  // Call it once the folder's contents are written, since each new entry changes the folder's
  // time. The root (empty parts) is left alone, and a failure is dropped because a wrong time is
  // no reason to stop.
  void SetFolderTime(const std::vector<std::string>& parts, const FileStamp& stamp) override {
    if (parts.empty()) return;
    try {
      int dir_fd = OpenFolder(parts, parts.size() - 1);
      timespec times[2] = {ToTimespec(stamp), ToTimespec(stamp)};
      if (times[1].tv_nsec != UTIME_OMIT)
        utimensat(dir_fd, parts.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
    } catch (const InOutError&) {
    }
  }

 private:
  // The handle of the folder made of the first `count` parts, made where missing.
  int OpenFolder(const std::vector<std::string>& parts, size_t count) {
    // cached_fd_ is the folder named by cached_parts_, or the root when that is empty. The walk
    // starts there only if the cached path begins the wanted one: after a/b, a/b/c needs one
    // openat, while a/d or a starts from the root. The size test comes first so that std::equal
    // stays within parts.
    size_t start = 0;
    int fd = root_fd_;
    if (cached_parts_.size() <= count &&
        std::equal(cached_parts_.begin(), cached_parts_.end(), parts.begin())) {
      start = cached_parts_.size();
      fd = cached_fd_;
      if (start == count) return fd;
    }
    for (size_t i = start; i < count; ++i) {
      const char* name = parts[i].c_str();
      int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        // EEXIST means that someone else made the entry meanwhile; the second openat decides
        // whether it is a usable folder.
        if (mkdirat(fd, name, 0777) != 0 && errno != EEXIST)
          Fail(fd, "无法创建文件夹“" + Join(parts, i + 1) + "”：" + ErrorText(errno));
        next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        int error = errno;
        struct stat st{};
        std::string path = Join(parts, i + 1);
        // Asked before ENOTDIR, because opening a link with these flags can give that error too
        // and the link would be reported as a file.
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
          Fail(fd, "“" + path + "”是链接，不会经由链接写入");
        if (error == ENOTDIR)
          Fail(fd, "“" + path + "”已作为文件存在，无法用作文件夹");
        Fail(fd, "无法打开文件夹“" + path + "”：" + ErrorText(error));
      }
      // Closes only the steps in between. The cached handle stays open until the whole walk has
      // succeeded, so a failure leaves the cache usable.
      if (fd != root_fd_ && fd != cached_fd_) ::close(fd);
      fd = next;
    }
    if (cached_fd_ != root_fd_ && cached_fd_ != fd) ::close(cached_fd_);
    cached_fd_ = fd;
    cached_parts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
    return fd;
  }

  [[noreturn]] void Fail(int fd, const std::string& reason) {
    if (fd != root_fd_ && fd != cached_fd_) ::close(fd);
    Fault(reason);
  }

  int root_fd_ = -1;
  int cached_fd_ = -1;
  std::vector<std::string> cached_parts_;
};

}  // namespace

// handle_ is set last: a constructor that throws runs no destructor, so the failing path closes fd
// itself.
ReadOnlyFile::ReadOnlyFile(const std::string& path) : handle_(-1) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fault(ErrorText(errno));
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Fault("不是普通文件");
  }
  handle_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// Fills all of count or throws, also when the range reaches past the end. pread neither uses nor
// moves the handle's own position.
void ReadOnlyFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    ssize_t done = pread(static_cast<int>(handle_), p, count, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      Fault(ErrorText(errno));
    }
    if (done == 0) Fault("文件在读取时变短了");
    p += done;
    offset += static_cast<uint64_t>(done);
    count -= static_cast<size_t>(done);
  }
}

// Starts the search at 1 to pass over a leading slash: /a/b makes /a, then /a/b. Another mkdir
// error is accepted if the folder is there, as on a read-only parent. stat follows links, so the
// root's own path may lead through them, unlike the paths below it.
void MakeRootFolder(const std::string& root) {
  for (size_t at = root.find('/', 1); ; at = root.find('/', at + 1)) {
    std::string prefix = root.substr(0, at);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      int error = errno;
      struct stat st{};
      if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        Fault(ErrorText(error));
    }
    if (at == std::string::npos) break;
  }
  struct stat st{};
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    Fault("不是文件夹");
}

std::unique_ptr<TreeWriter> NewTreeWriter(const std::string& root) {
  return std::make_unique<PosixTreeWriter>(root);
}

// Letter case is kept, so names that differ only in case get different keys.
std::string PathKey(const std::vector<std::string>& parts) { return Join(parts, parts.size()); }

}  // namespace qv
