// The file side of unpacking: the archive read at any offset, and files and folders made
// below a target folder without ever passing through a link (os/file_tree.h), with the
// failures told as unpacking failures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/file_tree.h"
#include "zip/zip_reader.h"

namespace qv {

// The archive file, opened for reading. ReadAt is safe from several threads at once.
class ArchiveFile : public ZipSource {
 public:
  explicit ArchiveFile(const std::string& path);  // throws ZipError
  uint64_t Size() const override { return file_->Size(); }
  void ReadAt(uint64_t offset, void* buffer, size_t count) override;

 private:
  std::string path_;
  std::unique_ptr<ReadOnlyFile> file_;
};

// A file being written below the target.
class OutputFile : public ZipSink {
 public:
  OutputFile(std::unique_ptr<TreeFile> file, std::string entry_name)
      : file_(std::move(file)), entry_name_(std::move(entry_name)) {}
  void Write(const unsigned char* data, size_t size) override;
  // Sets its modification time and closes it; throws ZipError when the data cannot be
  // flushed.
  void Finish(const ZipEntryTime& time);
  // Closes and removes the unfinished file.
  void Discard() { file_->Discard(); }

 private:
  std::unique_ptr<TreeFile> file_;
  std::string entry_name_;
};

// Writes below one target folder. One per thread; several may work on the same target.
// Failures throw ZipError naming the entry.
class TargetWriter {
 public:
  explicit TargetWriter(const std::string& target);
  // Makes the folders `parts` below the target; one that exists as something other than a
  // folder, or is a link, fails.
  void MakeFolders(const std::vector<std::string>& parts, const std::string& entry_name);
  // Makes the missing folders of the path, then creates or replaces the file at its last
  // part: an existing link or hard-linked file there is removed, never written through.
  std::unique_ptr<OutputFile> CreateOutputFile(const std::vector<std::string>& parts,
                                               bool executable, const std::string& entry_name);
  // Best effort: a folder time that cannot be set is no reason to fail the unpacking.
  void SetFolderTime(const std::vector<std::string>& parts, const ZipEntryTime& time);

 private:
  std::unique_ptr<TreeWriter> writer_;
};

// Makes the target folder and its missing parents (links there are the caller's choice and
// are followed). Throws ZipError when it cannot.
void PrepareTarget(const std::string& target);
std::unique_ptr<TargetWriter> NewTargetWriter(const std::string& target);

}  // namespace qv
