// Byte streams in the shape of the application framework's: a position, a size, reads and
// writes of 32-bit counts, 64-bit seeks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/file.h"

namespace qv {

using ByteArray = std::vector<uint8_t>;

class Stream {
 public:
  virtual ~Stream() = default;

  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Read(ByteArray& buffer, int32_t offset, int32_t count);
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int32_t Write(const ByteArray& buffer, int32_t offset, int32_t count);
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  // The 32-bit seek forwards to the 64-bit one.
  int32_t Seek32(int32_t offset, SeekOrigin origin) {
    return static_cast<int32_t>(Seek(offset, origin));
  }
  virtual void SetSize(int64_t size) = 0;
  virtual void SetSize32(int32_t size) { SetSize(size); }

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Begin); }
  int64_t Size();

  // Whole-buffer helpers: raise InOutError ("Stream read error"/"Stream write error") when
  // fewer bytes move than asked; a write that found the volume full raises DiskFullError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);

 protected:
  // The failure of a write that moved fewer bytes than asked.
  [[noreturn]] virtual void RaiseWriteError();
};

class MemoryStream : public Stream {
 public:
  using Stream::Read;
  using Stream::Write;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  void SetSize(int64_t size) override;

  const ByteArray& Bytes() const { return data_; }
  std::string DataString() const { return std::string(data_.begin(), data_.end()); }

 private:
  ByteArray data_;
  int64_t position_ = 0;
};

// Open modes and sharing flags of the framework's file stream.
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// A stream over an operating-system file handle. Opening fails with FileOpenError or
// FileCreateError ("Cannot open file "NAME". system text"). fmCreate makes a new empty file
// (with exclusive access unless share flags are given with it).
// On Linux, sharing is advisory: fmShareExclusive takes flock(LOCK_EX), deny-write and
// deny-read take flock(LOCK_SH); streams of this program honour them, others need not.
class FileStream : public Stream {
 public:
  FileStream(const std::string& file_name, uint16_t mode);
  FileStream(const std::string& file_name, uint16_t mode, uint32_t rights);

  using Stream::Read;
  using Stream::Write;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  void SetSize(int64_t size) override;

  const std::string& FileName() const { return file_name_; }

 protected:
  [[noreturn]] void RaiseWriteError() override;

 private:
  std::string file_name_;
  OSFile file_;
  uint32_t write_error_ = 0;  // the system's code for the last short write
};

}  // namespace qv
