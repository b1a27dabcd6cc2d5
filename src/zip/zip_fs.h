// The file side of unpacking (win32_zip_fs.cpp; posix_zip_fs.cpp): the archive read at any
// offset, and files and folders made below a target folder without ever passing through a
// link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/zip_reader.h"

namespace qv {

// The archive file, opened for reading. ReadAt is safe from several threads at once.
class ArchiveFile : public ZipSource {
 public:
  explicit ArchiveFile(const std::string& path);  // throws ZipError
  ~ArchiveFile() override;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  uint64_t Size() const override { return size_; }
  void ReadAt(uint64_t offset, void* buffer, size_t count) override;

 private:
  std::string path_;
  intptr_t handle_;
  uint64_t size_ = 0;
};

// A file being written below the target.
class OutputFile : public ZipSink {
 public:
  virtual ~OutputFile() = default;
  // Sets its modification time and closes it; throws ZipError when the data cannot be
  // flushed.
  virtual void Finish(const ZipEntryTime& time) = 0;
  // Closes and removes the unfinished file.
  virtual void Discard() = 0;
};

// Writes below one target folder. One per thread; several may work on the same target.
class TargetWriter {
 public:
  virtual ~TargetWriter() = default;
  // Makes the folders `parts` below the target. Throws ZipError naming `entryName` when one
  // of them exists as something other than a folder, is a link, or cannot be made.
  virtual void MakeFolders(const std::vector<std::string>& parts, const std::string& entryName) = 0;
  // Makes the missing folders of the path, then creates or replaces the file at its last
  // part: an existing link or hard-linked file there is removed, never written through.
  virtual std::unique_ptr<OutputFile> CreateOutputFile(const std::vector<std::string>& parts,
                                                 bool executable,
                                                 const std::string& entryName) = 0;
  // Best effort: a folder time that cannot be set is no reason to fail the unpacking.
  virtual void SetFolderTime(const std::vector<std::string>& parts, const ZipEntryTime& time) = 0;
};

// Makes the target folder and its missing parents (links there are the caller's choice and
// are followed). Throws ZipError when it cannot.
void PrepareTarget(const std::string& target);
std::unique_ptr<TargetWriter> NewTargetWriter(const std::string& target);

// A key under which two paths name the same file on this system (case folded on Windows).
std::string PathKey(const std::vector<std::string>& parts);

}  // namespace qv
