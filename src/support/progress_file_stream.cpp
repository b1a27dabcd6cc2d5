/*
 * Adds progress reporting to a file stream. Reads and writes go to the base stream, then hand the
 * byte count to Progress, which reports to OnProgress at most about once a second, except that
 * reaching the full length reports at once. FCanceled goes along with each report; once it is set,
 * later reads and writes return 0 without touching the file.
 */
#include "support/progress_file_stream.h"

#include "platform/tick.h"

namespace qv {

TProgressFileStream::TProgressFileStream(const std::string& AFileName, uint16_t Mode)
    : TFileStream(AFileName, Mode) {
  Init();
}

TProgressFileStream::TProgressFileStream(const std::string& AFileName, uint16_t Mode,
                                         uint32_t Rights)
    : TFileStream(AFileName, Mode, Rights) {
  Init();
}

// Clears OnProgress, so a handler must be attached after construction.
void TProgressFileStream::Init() {
  OnProgress = nullptr;
  FReadCount = 0;
  // Measured through the base seek so the count stays 0.
  const int64_t start = TFileStream::Seek(0, TSeekOrigin::soCurrent);
  FContentLength = TFileStream::Seek(0, TSeekOrigin::soEnd);
  TFileStream::Seek(start, TSeekOrigin::soBeginning);
  FLastReadCount = 0;
  FCanceled = false;
  FTimeStart = TickCount();
  FTimeCurrent = FTimeStart;
}

// The byte-array overloads go to the base's raw-buffer operations directly, so a transfer
// is counted once whichever overload the caller used.
int32_t TProgressFileStream::Read(void* Buffer, int32_t Count) {
  if (FCanceled) return 0;
  const int32_t n = TFileStream::Read(Buffer, Count);
  Progress(n);
  return n;
}

int32_t TProgressFileStream::Read(TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (FCanceled) return 0;
  // Negative values are tested before the conversion to size_t, which would make them huge; adding
  // in size_t keeps the sum from overflowing int32_t. With 10 bytes, offset 6 and count 4 pass,
  // count 5 returns 0.
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + Count > Buffer.size()) return 0;
  const int32_t n = TFileStream::Read(Buffer.data() + Offset, Count);
  Progress(n);
  return n;
}

int32_t TProgressFileStream::Write(const void* Buffer, int32_t Count) {
  if (FCanceled) return 0;
  const int32_t n = TFileStream::Write(Buffer, Count);
  Progress(n);
  return n;
}

int32_t TProgressFileStream::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (FCanceled) return 0;
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + Count > Buffer.size()) return 0;
  const int32_t n = TFileStream::Write(Buffer.data() + Offset, Count);
  Progress(n);
  return n;
}

int64_t TProgressFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t pos = TFileStream::Seek(Offset, Origin);
  // An absolute seek moves the count to the new position; a relative one, including a position
  // query, leaves it alone.
  if (Origin != TSeekOrigin::soCurrent) FReadCount = pos;
  return pos;
}

void TProgressFileStream::SetSize32(int32_t NewSize) {
  TFileStream::SetSize32(NewSize);
  FContentLength = NewSize;
}

void TProgressFileStream::Progress(int64_t n) {
  if (!OnProgress) return;
  FReadCount += n;
  const uint32_t now = TickCount();
  const int64_t delta = FReadCount - FLastReadCount;
  // Unsigned subtraction stays right when the tick counter wraps once.
  uint32_t interval = now - FTimeCurrent;
  if (delta <= 0) return;
  if (FReadCount != FContentLength && interval < 1000) return;
  if (interval == 0) interval = 1;
  // 3,000,000 bytes in 1500 ms give 2,000,000 per second; 5,000,000 still missing then give 2500
  // ms left.
  int64_t speed = delta * 1000 / static_cast<int64_t>(interval);
  const int64_t divisor = speed == 0 ? 1 : speed;
  const auto timeLeft = static_cast<uint32_t>((FContentLength - FReadCount) * 1000 / divisor);
  const uint32_t timePassed = TickCount() - FTimeStart;
  if (FReadCount == FContentLength) {
    // The final report gives the average since FTimeStart instead of the last interval's speed.
    speed = FContentLength * 1000 / static_cast<int64_t>(timePassed == 0 ? 1 : timePassed);
  }
  FLastReadCount = FReadCount;
  FTimeCurrent = TickCount();
  OnProgress(this, FContentLength, FReadCount, timePassed, timeLeft, speed, FCanceled);
}

}  // namespace qv
