// A settable millisecond clock for throttles, installed for the life of the object.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/tick.h"

namespace qv::test {

class FakeTick {
 public:
  explicit FakeTick(uint32_t start = 1000) {
    Now().store(start);
    SetTickSourceForTesting([] { return Now().load(); });
  }
  ~FakeTick() { SetTickSourceForTesting(nullptr); }
  void Set(uint32_t v) { Now().store(v); }
  void Advance(uint32_t ms) { Now().fetch_add(ms); }
  uint32_t Get() const { return Now().load(); }

 private:
  static std::atomic<uint32_t>& Now() {
    static std::atomic<uint32_t> now{0};
    return now;
  }
};

}  // namespace qv::test
