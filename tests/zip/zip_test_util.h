// Helpers of the ZIP tests: archives built by hand, scratch folders, reading trees back.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zip/zip_reader.h"

namespace qv::ziptest {

// One entry of a hand-built archive.
struct BuiltEntry {
  std::string name;  // stored bytes
  std::string data;
  bool deflate = false;
  uint16_t made_by = 0x031E;  // Unix, version 3.0
  uint32_t unix_mode = 0100644;
  uint16_t flags = 0;
  bool descriptor = false;  // sizes and CRC after the data (flag bit 3)
  bool descriptor_signature = true;
  bool descriptor_zip64 = false;  // 8-byte sizes
  // Damage to the descriptor alone: XORed into its CRC, packed and unpacked sizes.
  uint32_t descriptor_crc_xor = 0;
  uint32_t descriptor_packed_xor = 0;
  uint32_t descriptor_unpacked_xor = 0;
  bool bad_crc = false;
  std::string central_extra;  // extra fields of the central directory record
  uint16_t disk_start = 0;    // the central directory record's disk number
};

// An extra field: its id, length and data.
std::string ExtraField(uint16_t id, const std::string& data);

// A well-formed archive of the entries (or one with a wrong CRC where asked).
std::string BuildZip(const std::vector<BuiltEntry>& entries);

// The end records as a ZIP64 writer leaves them: `archive` (from BuildZip, without a comment)
// with a ZIP64 end record and its locator put before its end record, and the disk fields of
// all three set as given. The 16-bit counts and the 32-bit size and offset of the end record
// become 0xFFFF and 0xFFFFFFFF when `end_disk` is 0xFFFF, as streaming writers leave them.
struct Zip64End {
  uint16_t end_disk = 0, end_cd_disk = 0;      // the end record's two disk numbers
  uint32_t end64_disk = 0, end64_cd_disk = 0;  // the ZIP64 end record's
  uint32_t locator_disk = 0, locator_disks = 1;
  bool locator_misplaced = false;  // pointing 4 bytes past the ZIP64 end record
  bool without_zip64 = false;      // the end record alone
};
std::string WithZip64End(const std::string& archive, const Zip64End& form);

// Where the central directory of an archive from BuildZip (or with a comment-free end record
// of exact fields) begins.
uint64_t DirectoryOffset(const std::string& archive);

// Reads through to another source, counting the reads that begin where the central
// directory does: each reading of the directory begins with one. `on_read` sees every read.
class CountingSource : public ZipSource {
 public:
  CountingSource(ZipSource& inner, uint64_t directory_offset)
      : inner_(inner), directory_offset_(directory_offset) {}
  uint64_t Size() const override { return inner_.Size(); }
  void ReadAt(uint64_t offset, void* buffer, size_t count) override {
    if (offset == directory_offset_) ++directory_reads_;
    if (on_read) on_read(offset, count);
    inner_.ReadAt(offset, buffer, count);
  }
  int DirectoryReads() const { return directory_reads_; }
  std::function<void(uint64_t offset, size_t count)> on_read;

 private:
  ZipSource& inner_;
  uint64_t directory_offset_;
  std::atomic<int> directory_reads_{0};
};

std::filesystem::path PathFromUtf8(const std::string& text);
std::string Utf8Path(const std::filesystem::path& path);

void WriteBytes(const std::filesystem::path& path, const std::string& data);
std::string ReadBytes(const std::filesystem::path& path);

// A fresh folder, removed with all its contents when it goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string Utf8() const { return Utf8Path(path_); }

 private:
  std::filesystem::path path_;
};

// Everything below `root`: relative path with "/" separators -> "D" for a folder or the file's
// bytes prefixed with "F".
std::map<std::string, std::string> ReadTree(const std::filesystem::path& root);

// Folder the archives made by real tools lie in (make_archives.py, run by ctest first).
std::filesystem::path ToolArchiveDir();

}  // namespace qv::ziptest
