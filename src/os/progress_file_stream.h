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
  ProgressFileStream(const std::string& file_name, uint16_t mode);
  ProgressFileStream(const std::string& file_name, uint16_t mode, uint32_t rights);

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Read(ByteArray& buffer, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Write(const ByteArray& buffer, int32_t offset, int32_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  void SetSize32(int32_t new_size) override;
  using FileStream::SetSize;

  FileStreamProgress OnProgress;

  int64_t ReadCount() const { return read_count_; }
  int64_t ContentLength() const { return content_length_; }
  bool Canceled() const { return canceled_; }

 private:
  void Init();
  void Progress(int64_t n);

  int64_t read_count_ = 0;
  ProgressThrottle throttle_;
  int64_t content_length_ = 0;
  bool canceled_ = false;
};

}  // namespace qv
