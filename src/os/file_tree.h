// A file read at any offset, and a tree of files and folders written below a root folder
// without ever passing through a link (file_tree.cpp backends: win32/, posix/). Failures throw
// InOutError whose message is the reason alone; callers add what was being done.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// A time to stamp on a file or folder: UTC when known, else a DOS date and time read as local
// time.
struct FileStamp {
  bool has_utc = false;
  int64_t utc_seconds = 0;  // since 1970-01-01
  uint32_t nanoseconds = 0;
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
};

// A regular file opened for reading. ReadAt is safe from several threads at once.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path);  // not a regular file: "不是普通文件"
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  uint64_t Size() const { return size_; }
  // Exactly `count` bytes; a file shorter than that fails.
  void ReadAt(uint64_t offset, void* buffer, size_t count);

 private:
  intptr_t handle_;
  uint64_t size_ = 0;
};

// A file being written below the root.
class TreeFile {
 public:
  virtual ~TreeFile() = default;  // an unfinished file is discarded
  virtual void Write(const unsigned char* data, size_t size) = 0;
  // Sets its modification time and closes it; on Windows its data reaches the disk first
  // (Linux starts its write-out and leaves the wait to one FlushTree of the whole tree,
  // folder_swap.h). Fails (removing it) when the data cannot be written.
  virtual void Finish(const FileStamp& stamp) = 0;
  // Closes and removes the unfinished file.
  virtual void Discard() = 0;
};

// Writes below one root folder; `parts` are the names of the path below it, each a plain
// name. One per thread; several may work on the same root.
class TreeWriter {
 public:
  virtual ~TreeWriter() = default;
  // Makes the missing folders; fails when one exists as something other than a folder, or is
  // a link.
  virtual void MakeFolders(const std::vector<std::string>& parts) = 0;
  // Makes the missing folders of the path, then creates or replaces the file at its last
  // part: an existing link or hard-linked file there is removed, never written through.
  virtual std::unique_ptr<TreeFile> MakeFile(const std::vector<std::string>& parts,
                                               bool executable) = 0;
  // Best effort: a folder time that cannot be set is no reason to fail.
  virtual void SetFolderTime(const std::vector<std::string>& parts, const FileStamp& stamp) = 0;
};

// Makes the root folder and its missing parents (links there are the caller's choice and are
// followed).
void MakeRootFolder(const std::string& root);
std::unique_ptr<TreeWriter> NewTreeWriter(const std::string& root);

// A key under which two paths below a root name the same file on this system (case folded
// on Windows).
std::string PathKey(const std::vector<std::string>& parts);

}  // namespace qv
