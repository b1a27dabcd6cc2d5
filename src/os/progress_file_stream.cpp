#include "os/progress_file_stream.h"

#include "os/tick.h"

namespace qv {

ProgressFileStream::ProgressFileStream(const std::string& file_name, uint16_t mode)
    : FileStream(file_name, mode) {
  Init();
}

ProgressFileStream::ProgressFileStream(const std::string& file_name, uint16_t mode,
                                         uint32_t rights)
    : FileStream(file_name, mode, rights) {
  Init();
}

void ProgressFileStream::Init() {
  OnProgress = nullptr;
  read_count_ = 0;
  // Measured through the base seek so the count stays 0.
  const int64_t start = FileStream::Seek(0, SeekOrigin::Current);
  content_length_ = FileStream::Seek(0, SeekOrigin::End);
  FileStream::Seek(start, SeekOrigin::Begin);
  last_read_count_ = 0;
  canceled_ = false;
  time_start_ = TickCount();
  time_current_ = time_start_;
}

// The byte-array overloads go to the base's raw-buffer operations directly, so a transfer
// is counted once whichever overload the caller used.
int32_t ProgressFileStream::Read(void* buffer, int32_t count) {
  if (canceled_) return 0;
  const int32_t n = FileStream::Read(buffer, count);
  Progress(n);
  return n;
}

int32_t ProgressFileStream::Read(ByteArray& buffer, int32_t offset, int32_t count) {
  if (canceled_) return 0;
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > buffer.size()) return 0;
  const int32_t n = FileStream::Read(buffer.data() + offset, count);
  Progress(n);
  return n;
}

int32_t ProgressFileStream::Write(const void* buffer, int32_t count) {
  if (canceled_) return 0;
  const int32_t n = FileStream::Write(buffer, count);
  Progress(n);
  return n;
}

int32_t ProgressFileStream::Write(const ByteArray& buffer, int32_t offset, int32_t count) {
  if (canceled_) return 0;
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > buffer.size()) return 0;
  const int32_t n = FileStream::Write(buffer.data() + offset, count);
  Progress(n);
  return n;
}

int64_t ProgressFileStream::Seek(int64_t offset, SeekOrigin origin) {
  const int64_t pos = FileStream::Seek(offset, origin);
  if (origin != SeekOrigin::Current) read_count_ = pos;
  return pos;
}

void ProgressFileStream::SetSize32(int32_t new_size) {
  FileStream::SetSize32(new_size);
  content_length_ = new_size;
}

void ProgressFileStream::Progress(int64_t n) {
  if (!OnProgress) return;
  read_count_ += n;
  const uint32_t now = TickCount();
  const int64_t delta = read_count_ - last_read_count_;
  uint32_t interval = now - time_current_;
  if (delta <= 0) return;
  if (read_count_ != content_length_ && interval < 1000) return;
  if (interval == 0) interval = 1;
  int64_t speed = delta * 1000 / static_cast<int64_t>(interval);
  const int64_t divisor = speed == 0 ? 1 : speed;
  const auto time_left = static_cast<uint32_t>((content_length_ - read_count_) * 1000 / divisor);
  const uint32_t time_passed = TickCount() - time_start_;
  if (read_count_ == content_length_) {
    speed = content_length_ * 1000 / static_cast<int64_t>(time_passed == 0 ? 1 : time_passed);
  }
  last_read_count_ = read_count_;
  time_current_ = TickCount();
  OnProgress(this, content_length_, read_count_, time_passed, time_left, speed, canceled_);
}

}  // namespace qv
