/*
 * Writes extracted entries below a target folder and reads archives by offset, on POSIX
 * descriptors. PrepareTarget has to make the target first, since the writer only opens it. The
 * writer walks from the root descriptor to an entry's folder, keeps that last folder open and
 * lends its descriptor to the output file. An output file must therefore be finished or discarded
 * before the writer moves to another folder or is destroyed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "zip/zip_fs.h"

namespace qv {

namespace {

std::string ErrorText(int error) { return std::generic_category().message(error); }

[[noreturn]] void WriteFault(const std::string& entryName, const std::string& reason) {
  throw ZipError("解压“" + entryName + "”失败：" + reason);
}

// Joins the first `count` parts: {"a", "b", "c"} with 2 gives "a/b", and with 0 an empty string.
std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += parts[i];
  }
  return path;
}

// UTIME_OMIT when the archive's time makes no sense.
timespec ToTimespec(const ZipEntryTime& time) {
  timespec ts{};
  if (time.hasUtc) {
    ts.tv_sec = static_cast<time_t>(time.utcSeconds);
    ts.tv_nsec = static_cast<long>(time.nanoseconds);
    return ts;
  }
  // DOS fields are packed bits in local time: date 0x586F is year 44 + 80 (2024), month 3, day 15,
  // and time 0x6DAF is 13:45:30, its seconds stored halved.
  tm parts{};
  parts.tm_year = (time.dosDate >> 9) + 80;
  parts.tm_mon = ((time.dosDate >> 5) & 15) - 1;
  parts.tm_mday = time.dosDate & 31;
  parts.tm_hour = time.dosTime >> 11;
  parts.tm_min = (time.dosTime >> 5) & 63;
  parts.tm_sec = (time.dosTime & 31) * 2;
  // Leaves it to mktime whether summer time applied on that date, as the DOS fields don't say.
  parts.tm_isdst = -1;
  // A zero date fails here through month -1. A day past the month's end passes, and mktime carries
  // it into the next month.
  if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday == 0 || parts.tm_hour > 23 ||
      parts.tm_min > 59 || parts.tm_sec > 59) {
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  time_t t = mktime(&parts);
  // -1 could also mean the second before 1970, but DOS years start at 1980, so here it is a
  // failure.
  if (t == static_cast<time_t>(-1)) {
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  ts.tv_sec = t;
  return ts;
}

// Owns fd_ and borrows dirFd_. fd_ is -1 once the file is finished or discarded; destruction
// before that, as when a failed Write unwinds, deletes the partial file.
class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(int dirFd, std::string name, int fd, std::string entryName)
      : dirFd_(dirFd), name_(std::move(name)), fd_(fd), entryName_(std::move(entryName)) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) Discard();
  }

  void Write(const unsigned char* data, size_t size) override {
    while (size > 0) {
      // write may take only part of the data or be interrupted by a signal, so the loop goes on
      // from what was accepted.
      ssize_t done = ::write(fd_, data, size);
      if (done < 0) {
        if (errno == EINTR) continue;
        WriteFault(entryName_, "无法写入文件：" + ErrorText(errno));
      }
      data += done;
      size -= static_cast<size_t>(done);
    }
  }

  void Finish(const ZipEntryTime& time) override {
    // Access and modification time both get the entry's time, after the last write because writing
    // would change it again. A failure to set them is ignored.
    timespec times[2] = {ToTimespec(time), ToTimespec(time)};
    if (times[1].tv_nsec != UTIME_OMIT) futimens(fd_, times);
    int fd = fd_;
    // Cleared before close, so the destructor can't close the same number again after a throw.
    // close may report a delayed write error, and then the file is removed too.
    fd_ = -1;
    if (::close(fd) != 0) {
      int error = errno;
      unlinkat(dirFd_, name_.c_str(), 0);
      WriteFault(entryName_, "无法写入文件：" + ErrorText(error));
    }
  }

  void Discard() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    unlinkat(dirFd_, name_.c_str(), 0);
  }

 private:
  int dirFd_;
  std::string name_;
  int fd_;
  std::string entryName_;
};

// Walks folders by handle (openat with O_NOFOLLOW), so no link on the way is ever followed,
// however the tree changes meanwhile. Remembers the last folder: entries come folder by folder.
class PosixTargetWriter : public TargetWriter {
 public:
  explicit PosixTargetWriter(const std::string& target) {
    rootFd_ = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) throw ZipError("无法打开目标文件夹“" + target + "”：" + ErrorText(errno));
    // With no cached parts the cache is the root itself, so each close first checks that the
    // descriptor isn't rootFd_.
    cachedFd_ = rootFd_;
  }
  ~PosixTargetWriter() override {
    if (cachedFd_ != rootFd_) ::close(cachedFd_);
    ::close(rootFd_);
  }

  void MakeFolders(const std::vector<std::string>& parts, const std::string& entryName) override {
    OpenFolder(parts, parts.size(), entryName);
  }

  std::unique_ptr<OutputFile> CreateOutputFile(const std::vector<std::string>& parts, bool executable,
                                         const std::string& entryName) override {
    int dirFd = OpenFolder(parts, parts.size() - 1, entryName);
    const std::string& name = parts.back();
    struct stat st{};
    bool existed = false;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) WriteFault(entryName, "同名文件夹已存在，无法写入文件");
      // A link, a device or a file shared with another name is removed, not written through.
      if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
        if (unlinkat(dirFd, name.c_str(), 0) != 0)
          WriteFault(entryName, "无法替换已有的文件：" + ErrorText(errno));
      } else {
        existed = true;
      }
    }
    // O_NOFOLLOW refuses a link put there since the check above. The mode given here counts only
    // for a new file, and the umask trims it.
    int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    executable ? 0777 : 0666);
    if (fd < 0) WriteFault(entryName, "无法创建文件：" + ErrorText(errno));
    if (existed) {
      mode_t mode = st.st_mode & 07777;
      // Execute follows read: 0640 becomes 0750 for an executable, and 0755 becomes 0644
      // otherwise.
      mode_t wanted = executable ? (mode | ((mode & 0444) >> 2)) : (mode & ~mode_t{0111});
      if (wanted != mode) fchmod(fd, wanted);
    }
    return std::make_unique<PosixOutputFile>(dirFd, name, fd, entryName);
  }

  // Best effort, with failures swallowed. It belongs after the folder's contents are written,
  // since creating an entry updates the folder's own time.
  void SetFolderTime(const std::vector<std::string>& parts, const ZipEntryTime& time) override {
    if (parts.empty()) return;
    try {
      int dirFd = OpenFolder(parts, parts.size() - 1, parts.back());
      timespec times[2] = {ToTimespec(time), ToTimespec(time)};
      if (times[1].tv_nsec != UTIME_OMIT)
        utimensat(dirFd, parts.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
    } catch (const ZipError&) {
    }
  }

 private:
  // The handle of the folder made of the first `count` parts, made where missing.
  int OpenFolder(const std::vector<std::string>& parts, size_t count, const std::string& entryName) {
    // With a/b cached, a/b/c opens only c. Asking for a starts again at the root, because handles
    // of parent folders aren't kept.
    size_t start = 0;
    int fd = rootFd_;
    if (cachedParts_.size() <= count &&
        std::equal(cachedParts_.begin(), cachedParts_.end(), parts.begin())) {
      start = cachedParts_.size();
      fd = cachedFd_;
      if (start == count) return fd;
    }
    for (size_t i = start; i < count; ++i) {
      const char* name = parts[i].c_str();
      int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        // EEXIST means something else made the name meanwhile; the open below still refuses it if
        // it is a link or a file.
        if (mkdirat(fd, name, 0777) != 0 && errno != EEXIST)
          Fail(fd, entryName, "无法创建文件夹“" + Join(parts, i + 1) + "”：" + ErrorText(errno));
        next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        // Saved because fstatat may overwrite errno. The link test comes before ENOTDIR, which
        // opening a link with these flags can also report.
        int error = errno;
        struct stat st{};
        std::string path = Join(parts, i + 1);
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
          Fail(fd, entryName, "“" + path + "”是链接，不会经由链接写入");
        if (error == ENOTDIR)
          Fail(fd, entryName, "“" + path + "”已作为文件存在，无法用作文件夹");
        Fail(fd, entryName, "无法打开文件夹“" + path + "”：" + ErrorText(error));
      }
      // Closes the handles passed through on the way, but keeps the cached one until the walk
      // succeeds, so a failure leaves the cache valid.
      if (fd != rootFd_ && fd != cachedFd_) ::close(fd);
      fd = next;
    }
    if (cachedFd_ != rootFd_ && cachedFd_ != fd) ::close(cachedFd_);
    cachedFd_ = fd;
    cachedParts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
    return fd;
  }

  [[noreturn]] void Fail(int fd, const std::string& entryName, const std::string& reason) {
    if (fd != rootFd_ && fd != cachedFd_) ::close(fd);
    WriteFault(entryName, reason);
  }

  int rootFd_ = -1;
  int cachedFd_ = -1;
  std::vector<std::string> cachedParts_;
};

}  // namespace

ArchiveFile::ArchiveFile(const std::string& path) : path_(path), handle_(-1) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ZipError("无法打开压缩包“" + path + "”：" + ErrorText(errno));
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ZipError("无法打开压缩包“" + path + "”：不是普通文件");
  }
  // Stored only after the checks: the destructor doesn't run when a constructor throws, so the
  // failing branch closes fd itself.
  handle_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

ArchiveFile::~ArchiveFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// Fills the whole count or throws. pread takes its own offset, so no file position is shared
// between reads.
void ArchiveFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    ssize_t done = pread(static_cast<int>(handle_), p, count, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      throw ZipError("读取压缩包“" + path_ + "”失败：" + ErrorText(errno));
    }
    if (done == 0) throw ZipError("读取压缩包“" + path_ + "”失败：文件在读取时变短了");
    p += done;
    offset += static_cast<uint64_t>(done);
    count -= static_cast<size_t>(done);
  }
}

void PrepareTarget(const std::string& target) {
  if (target.empty()) throw ZipError("目标文件夹为空");
  // "/a/b" tries "/a" and then "/a/b"; starting at 1 skips the leading slash.
  for (size_t at = target.find('/', 1); ; at = target.find('/', at + 1)) {
    std::string prefix = target.substr(0, at);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      int error = errno;
      struct stat st{};
      // A failed mkdir is accepted where a folder already stands, for instance below a parent that
      // can't be written to.
      if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ZipError("无法创建目标文件夹“" + target + "”：" + ErrorText(error));
    }
    if (at == std::string::npos) break;
  }
  struct stat st{};
  // Catches a plain file at the target, which the loop passes as EEXIST.
  if (stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw ZipError("无法创建目标文件夹“" + target + "”：不是文件夹");
}

std::unique_ptr<TargetWriter> NewTargetWriter(const std::string& target) {
  return std::make_unique<PosixTargetWriter>(target);
}

// Case is kept, so "A" and "a" are different keys.
std::string PathKey(const std::vector<std::string>& parts) { return Join(parts, parts.size()); }

}  // namespace qv
