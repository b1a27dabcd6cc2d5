/*
 * Moves bytes between callers and either a growing memory buffer or an operating-system file,
 * behind one position-based interface. The plain calls report how much moved, while the
 * whole-buffer helpers make one such call and turn a short count into an exception. A file write
 * keeps the system's code when it comes up short, so that the RaiseWriteError that follows can
 * tell a full volume from another failure.
 */
#include "os/stream.h"

#include <algorithm>
#include <cstring>

#include "base/exceptions.h"

namespace qv {

int32_t Stream::Read(ByteArray& buffer, int32_t offset, int32_t count) {
  // Both values are known to be non-negative before the sum is taken as size_t, so it cannot wrap.
  // A range that does not fit moves nothing: with 10 bytes, offset 8 and count 4 give 12 > 10 and
  // return 0, not 2.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > buffer.size()) return 0;
  return Read(buffer.data() + offset, count);
}

int32_t Stream::Write(const ByteArray& buffer, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > buffer.size()) return 0;
  return Write(buffer.data() + offset, count);
}

int64_t Stream::Size() {
  // The size is found by seeking to the end, so the position moves for a moment and must be put
  // back.
  const int64_t pos = Seek(0, SeekOrigin::Current);
  const int64_t size = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Begin);
  return size;
}

void Stream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw InOutError("Stream read error");
}

void Stream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) RaiseWriteError();
}

void Stream::RaiseWriteError() { throw InOutError("Stream write error"); }

int32_t MemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || position_ >= static_cast<int64_t>(data_.size())) return 0;
  // Only what is left is copied: 10 bytes, position 7 and count 5 give 3.
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return static_cast<int32_t>(n);
}

int32_t MemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const auto end = static_cast<size_t>(position_) + static_cast<size_t>(count);
  // A position past the end is allowed, and growing fills the gap with zeros: 4 bytes, position 6
  // and 3 written make 9, with bytes 4 and 5 zero.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = static_cast<int64_t>(end);
  return count;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = 0;
  if (origin == SeekOrigin::Current) base = position_;
  if (origin == SeekOrigin::End) base = static_cast<int64_t>(data_.size());
  const int64_t target = base + offset;
  // A target before the start leaves the position as it was.
  if (target >= 0) position_ = target;
  return position_;
}

void MemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  position_ = std::min<int64_t>(position_, static_cast<int64_t>(data_.size()));
}

namespace {

std::string OpenMessage(const char* verb, const std::string& file_name, uint32_t code) {
  return std::string("Cannot ") + verb + " file \"" + file_name + "\". " + SysErrorMessage(code);
}

}  // namespace

FileStream::FileStream(const std::string& file_name, uint16_t mode)
    : FileStream(file_name, mode, 0) {}

FileStream::FileStream(const std::string& file_name, uint16_t mode, uint32_t /*rights*/)
    : file_name_(file_name) {
  if ((mode & fmCreate) == fmCreate) {
    // fmCreate alone is exclusive; share flags may be combined into its low byte.
    unsigned share = mode & 0x00F0;
    if (share == 0) share = fmShareExclusive;
    if (!file_.Open(file_name, fmOpenReadWrite, share, true)) {
      // The code is taken before the message is built, since later system calls may replace it.
      const uint32_t code = LastOSError();
      throw FileCreateError(OpenMessage("create", file_name, code), code);
    }
  } else {
    if (!file_.Open(file_name, mode & 0x0003, mode & 0x00F0, false)) {
      const uint32_t code = LastOSError();
      throw FileOpenError(OpenMessage("open", file_name, code), code);
    }
  }
}

int32_t FileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int32_t n = file_.Read(buffer, count);
  return n < 0 ? 0 : n;
}

int32_t FileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int32_t n = file_.Write(buffer, count);
  write_error_ = n < count ? LastOSError() : 0;
  return n < 0 ? 0 : n;
}

void FileStream::RaiseWriteError() {
  if (IsDiskFullError(write_error_)) {
    throw DiskFullError("磁盘空间不足，无法写入文件 " + file_name_);
  }
  Stream::RaiseWriteError();
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) { return file_.Seek(offset, origin); }

void FileStream::SetSize(int64_t size) {
  const int64_t pos = Position();
  if (!file_.Truncate(size))
    throw InOutError("Stream write error: " + SysErrorMessage(LastOSError()));
  // Truncate puts the old position back, which may now lie past the new end.
  if (pos > size) Seek(size, SeekOrigin::Begin);
}

}  // namespace qv
