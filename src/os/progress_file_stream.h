// A file stream that counts what passes through it and reports progress about once a second
// and once more when the expected length is reached.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "os/progress_throttle.h"
#include "os/stream.h"

namespace qv {

// Sender, ContentLength, ReadCount, TimePassed, TimeLeft, Speed, Cancel.
using FileStreamProgress =
    std::function<void(void* Sender, int64_t ContentLength, int64_t ReadCount, uint32_t TimePassed,
                       uint32_t TimeLeft, int64_t Speed, bool& Cancel)>;

class ProgressFileStream : public FileStream {
 public:
  ProgressFileStream(const std::string& AFileName, uint16_t Mode);
  ProgressFileStream(const std::string& AFileName, uint16_t Mode, uint32_t Rights);

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Read(ByteArray& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t Write(const ByteArray& Buffer, int32_t Offset, int32_t Count) override;
  int64_t Seek(int64_t Offset, SeekOrigin Origin) override;
  void SetSize32(int32_t NewSize) override;
  using FileStream::SetSize;

  FileStreamProgress OnProgress;

  int64_t ReadCount() const { return FReadCount; }
  int64_t ContentLength() const { return FContentLength; }
  bool Canceled() const { return FCanceled; }

 private:
  void Init();
  void Progress(int64_t n);

  int64_t FReadCount = 0;
  ProgressThrottle FThrottle;
  int64_t FContentLength = 0;
  bool FCanceled = false;
};

}  // namespace qv
