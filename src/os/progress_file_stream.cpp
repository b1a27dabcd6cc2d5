#include "os/progress_file_stream.h"

namespace qv {

ProgressFileStream::ProgressFileStream(const std::string& AFileName, uint16_t Mode)
    : FileStream(AFileName, Mode) {
  Init();
}

ProgressFileStream::ProgressFileStream(const std::string& AFileName, uint16_t Mode,
                                         uint32_t Rights)
    : FileStream(AFileName, Mode, Rights) {
  Init();
}

void ProgressFileStream::Init() {
  OnProgress = nullptr;
  FReadCount = 0;
  // Measured through the base seek so the count stays 0.
  const int64_t start = FileStream::Seek(0, SeekOrigin::Current);
  FContentLength = FileStream::Seek(0, SeekOrigin::End);
  FileStream::Seek(start, SeekOrigin::Begin);
  FCanceled = false;
  FThrottle.Restart();
}

// The byte-array overloads go to the base's raw-buffer operations directly, so a transfer
// is counted once whichever overload the caller used.
int32_t ProgressFileStream::Read(void* Buffer, int32_t Count) {
  if (FCanceled) return 0;
  const int32_t n = FileStream::Read(Buffer, Count);
  Progress(n);
  return n;
}

int32_t ProgressFileStream::Read(ByteArray& Buffer, int32_t Offset, int32_t Count) {
  if (FCanceled) return 0;
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + Count > Buffer.size()) return 0;
  const int32_t n = FileStream::Read(Buffer.data() + Offset, Count);
  Progress(n);
  return n;
}

int32_t ProgressFileStream::Write(const void* Buffer, int32_t Count) {
  if (FCanceled) return 0;
  const int32_t n = FileStream::Write(Buffer, Count);
  Progress(n);
  return n;
}

int32_t ProgressFileStream::Write(const ByteArray& Buffer, int32_t Offset, int32_t Count) {
  if (FCanceled) return 0;
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + Count > Buffer.size()) return 0;
  const int32_t n = FileStream::Write(Buffer.data() + Offset, Count);
  Progress(n);
  return n;
}

int64_t ProgressFileStream::Seek(int64_t Offset, SeekOrigin Origin) {
  const int64_t pos = FileStream::Seek(Offset, Origin);
  if (Origin != SeekOrigin::Current) FReadCount = pos;
  return pos;
}

void ProgressFileStream::SetSize32(int32_t NewSize) {
  FileStream::SetSize32(NewSize);
  FContentLength = NewSize;
}

void ProgressFileStream::Progress(int64_t n) {
  if (!OnProgress) return;
  FReadCount += n;
  ProgressReport report;
  if (!FThrottle.Due(FReadCount, FContentLength, report)) return;
  OnProgress(this, FContentLength, FReadCount, report.time_passed, report.time_left, report.speed,
             FCanceled);
}

}  // namespace qv
