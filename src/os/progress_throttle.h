// Progress reports about once a second, and once more when the expected length is reached,
// with the speed and time left since the last report: one rule for the upload's file stream
// and the download. It reads TickCount(), so tests drive it with their fake clock.
#pragma once

#include <cstdint>

#include "os/tick.h"

namespace qv {

struct ProgressReport {
  uint32_t time_passed = 0;  // ms since Restart
  uint32_t time_left = 0;    // ms; 0 when the total is unknown
  int64_t speed = 0;         // bytes/s since the last report; the mean one at the end
};

class ProgressThrottle {
 public:
  ProgressThrottle() { Restart(); }

  void Restart() {
    start_ = TickCount();
    last_ = start_;
    last_count_ = 0;
  }

  // Whether `count` bytes of `total` (-1 when unknown) are due a report; fills `report` then.
  bool Due(int64_t count, int64_t total, ProgressReport& report) {
    const uint32_t now = TickCount();
    const int64_t delta = count - last_count_;
    if (delta <= 0) return false;
    uint32_t interval = now - last_;
    if (count != total && interval < 1000) return false;
    if (interval == 0) interval = 1;
    int64_t speed = delta * 1000 / static_cast<int64_t>(interval);
    const int64_t time_left = total < 0 ? 0 : (total - count) * 1000 / (speed == 0 ? 1 : speed);
    const uint32_t time_passed = now - start_;
    if (count == total) {
      speed = total * 1000 / static_cast<int64_t>(time_passed == 0 ? 1 : time_passed);
    }
    last_count_ = count;
    last_ = now;
    report.time_passed = time_passed;
    report.time_left = static_cast<uint32_t>(time_left);
    report.speed = speed;
    return true;
  }

 private:
  uint32_t start_ = 0;
  uint32_t last_ = 0;
  int64_t last_count_ = 0;
};

}  // namespace qv
