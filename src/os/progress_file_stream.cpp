#include "os/progress_file_stream.h"

#include "os/tick.h"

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
  FLastReadCount = 0;
  FCanceled = false;
  FTimeStart = TickCount();
  FTimeCurrent = FTimeStart;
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
  const uint32_t now = TickCount();
  const int64_t delta = FReadCount - FLastReadCount;
  uint32_t interval = now - FTimeCurrent;
  if (delta <= 0) return;
  if (FReadCount != FContentLength && interval < 1000) return;
  if (interval == 0) interval = 1;
  int64_t speed = delta * 1000 / static_cast<int64_t>(interval);
  const int64_t divisor = speed == 0 ? 1 : speed;
  const auto timeLeft = static_cast<uint32_t>((FContentLength - FReadCount) * 1000 / divisor);
  const uint32_t timePassed = TickCount() - FTimeStart;
  if (FReadCount == FContentLength) {
    speed = FContentLength * 1000 / static_cast<int64_t>(timePassed == 0 ? 1 : timePassed);
  }
  FLastReadCount = FReadCount;
  FTimeCurrent = TickCount();
  OnProgress(this, FContentLength, FReadCount, timePassed, timeLeft, speed, FCanceled);
}

}  // namespace qv
