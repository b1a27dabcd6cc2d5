/*
 * Gives milliseconds from the monotonic clock, or from a source set for tests. The 32-bit count
 * wraps to 0 after about 49.7 days.
 */
#include <time.h>

#include <atomic>

#include "os/tick.h"

namespace qv {

namespace {
std::atomic<TickSource> g_source{nullptr};
}

uint32_t TickCount() {
  if (TickSource source = g_source.load(std::memory_order_acquire)) return source();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000;
  return static_cast<uint32_t>(ms);
}

void SetTickSourceForTesting(TickSource source) {
  g_source.store(source, std::memory_order_release);
}

}  // namespace qv
