// Reads a ZIP archive: its end records, its central directory (ZIP64 included) and the data
// of stored and Deflate entries, checked against their CRC-32 and sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zip/zip_error.h"

namespace qv {

// Random-access bytes of an archive. ReadAt may be called from several threads at once.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual uint64_t Size() const = 0;
  // Exactly `count` bytes at `offset`, which the caller keeps within Size(); throws on a
  // read failure.
  virtual void ReadAt(uint64_t offset, void* buffer, size_t count) = 0;
};

// An archive held in memory (tests, the fuzzer).
class MemoryZipSource : public ZipSource {
 public:
  MemoryZipSource(const void* data, size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  uint64_t Size() const override { return size_; }
  void ReadAt(uint64_t offset, void* buffer, size_t count) override;

 private:
  const unsigned char* data_;
  size_t size_;
};

// When an entry was last modified: an exact UTC time from an extra field when the archive
// has one, else the MS-DOS local date and time of the header.
struct ZipEntryTime {
  bool has_utc = false;
  int64_t utc_seconds = 0;  // since 1970-01-01
  uint32_t nanoseconds = 0;
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
};

enum class ZipHost : uint8_t { Dos = 0, Unix = 3, Ntfs = 11 };

struct ZipEntry {
  std::string raw_name;  // the bytes stored in the central directory
  std::string name;     // decoded to UTF-8 (see zip_names.h)
  uint16_t made_by = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t external_attributes = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  ZipEntryTime time;

  uint8_t Host() const { return static_cast<uint8_t>(made_by >> 8); }
  bool MadeOnUnix() const { return Host() == static_cast<uint8_t>(ZipHost::Unix); }
  uint32_t UnixMode() const { return MadeOnUnix() ? external_attributes >> 16 : 0; }
  bool IsEncrypted() const { return (flags & 0x0001) != 0 || (flags & 0x0040) != 0; }
  bool IsDirectory() const;
  bool IsSymlink() const { return (UnixMode() & 0170000) == 0120000; }
  bool IsExecutable() const { return (UnixMode() & 0111) != 0; }
};

// Scratch space for reading entries; one per thread.
struct ZipReadBuffers {
  ZipReadBuffers();
  std::unique_ptr<unsigned char[]> input;
  std::unique_ptr<unsigned char[]> output;
  static constexpr size_t kInputSize = 256 * 1024;
  static constexpr size_t kOutputSize = 1024 * 1024;
};

// Receives an entry's bytes in order, in chunks of up to ZipReadBuffers::kOutputSize.
class ZipSink {
 public:
  virtual ~ZipSink() = default;
  virtual void Write(const unsigned char* data, size_t size) = 0;
};

class ZipReader {
 public:
  // Reads the end records and the whole central directory; throws ZipError when the
  // archive is not a readable single-part ZIP archive, ExtractStopped when `stop_requested`
  // says so meanwhile (a directory can hold millions of entries).
  explicit ZipReader(ZipSource& source, const std::function<bool()>& stop_requested = {});

  const std::vector<ZipEntry>& Entries() const { return entries_; }

  // Why the entry cannot be unpacked (encrypted, unsupported method, a folder with data),
  // or empty when it can.
  static std::string Unsupported(const ZipEntry& entry);

  // Streams the entry's data to `sink`, then checks its size and CRC-32. Throws ZipError
  // naming the entry when the data is damaged or cannot be unpacked. Safe to call from
  // several threads with their own buffers and sinks.
  void ReadEntry(const ZipEntry& entry, ZipSink& sink, ZipReadBuffers& buffers) const;

  // Throws when two entries' data overlap or an entry's data runs into the central
  // directory: such archives are damaged, or built to expand far beyond their size.
  void CheckLayout() const;

 private:
  void ReadEndRecords();
  void ReadCentralDirectory(const std::function<bool()>& stop_requested);
  // Where the entry's data begins; `described` says whether a data descriptor follows it.
  uint64_t DataStart(const ZipEntry& entry, ZipReadBuffers& buffers, bool& described) const;
  void CheckDescriptor(const ZipEntry& entry, uint64_t data_end) const;

  ZipSource& source_;
  uint64_t cd_offset_ = 0;
  uint64_t cd_size_ = 0;
  uint64_t entry_count_ = 0;
  uint64_t cd_end_ = 0;  // where the central directory must end (the next end record)
  std::vector<ZipEntry> entries_;
};

// Describes an entry for a message: its decoded name, or its raw bytes with the
// non-printable ones escaped.
std::string EntryDisplayName(const ZipEntry& entry);

}  // namespace qv
