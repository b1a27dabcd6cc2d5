/*
 * Counts the bytes passing through a file stream and tells a callback how far the transfer is.
 * Reads and writes go to the base class, then to Progress, which asks the throttle whether a
 * report is due. Once the callback sets the cancel flag, later reads and writes return 0 without
 * touching the file.
 */
#include "os/progress_file_stream.h"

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
  canceled_ = false;
  throttle_.Restart();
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
  // The sum is made in size_t, where two large int32_t values cannot overflow; a range beyond the
  // buffer transfers nothing.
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
  // Seek(0, Current) is the usual way to ask for the position, so it leaves the count alone;
  // Seek(100, Begin) sets it to 100.
  if (origin != SeekOrigin::Current) read_count_ = pos;
  return pos;
}

void ProgressFileStream::SetSize32(int32_t new_size) {
  FileStream::SetSize32(new_size);
  content_length_ = new_size;
}

void ProgressFileStream::Progress(int64_t n) {
  // Without a callback the count does not advance.
  if (!OnProgress) return;
  read_count_ += n;
  ProgressReport report;
  if (!throttle_.Due(read_count_, content_length_, report)) return;
  // The callback gets `canceled_` by reference; the transfer just made still returns its bytes,
  // and the next one is stopped.
  OnProgress(this, content_length_, read_count_, report.time_passed, report.time_left,
             report.speed, canceled_);
}

}  // namespace qv
