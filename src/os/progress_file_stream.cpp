#include "os/progress_file_stream.h"

#include "os/tick.h"

namespace qv {

ProgressFileStream::ProgressFileStream(const std::string& file_name, uint16_t Mode)
    : FileStream(file_name, Mode) {
  Init();
}

ProgressFileStream::ProgressFileStream(const std::string& file_name, uint16_t Mode,
                                         uint32_t Rights)
    : FileStream(file_name, Mode, Rights) {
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
int32_t ProgressFileStream::Read(void* Buffer, int32_t Count) {
  if (canceled_) return 0;
  const int32_t n = FileStream::Read(Buffer, Count);
  Progress(n);
  return n;
}

int32_t ProgressFileStream::Read(ByteArray& Buffer, int32_t Offset, int32_t Count) {
  if (canceled_) return 0;
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + Count > Buffer.size()) return 0;
  const int32_t n = FileStream::Read(Buffer.data() + Offset, Count);
  Progress(n);
  return n;
}

int32_t ProgressFileStream::Write(const void* Buffer, int32_t Count) {
  if (canceled_) return 0;
  const int32_t n = FileStream::Write(Buffer, Count);
  Progress(n);
  return n;
}

int32_t ProgressFileStream::Write(const ByteArray& Buffer, int32_t Offset, int32_t Count) {
  if (canceled_) return 0;
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + Count > Buffer.size()) return 0;
  const int32_t n = FileStream::Write(Buffer.data() + Offset, Count);
  Progress(n);
  return n;
}

int64_t ProgressFileStream::Seek(int64_t Offset, SeekOrigin Origin) {
  const int64_t pos = FileStream::Seek(Offset, Origin);
  if (Origin != SeekOrigin::Current) read_count_ = pos;
  return pos;
}

void ProgressFileStream::SetSize32(int32_t NewSize) {
  FileStream::SetSize32(NewSize);
  content_length_ = NewSize;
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
