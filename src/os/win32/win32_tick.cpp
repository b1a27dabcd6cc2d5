/*
 * Gives the system's millisecond tick count, or that of a replacement source, held in an atomic
 * pointer for all threads.
 */
#include <windows.h>

#include <atomic>

#include "os/tick.h"

namespace qv {

namespace {
std::atomic<TickSource> g_source{nullptr};
}

uint32_t TickCount() {
  if (TickSource source = g_source.load(std::memory_order_acquire)) return source();
  return GetTickCount();
}

void SetTickSourceForTesting(TickSource source) {
  g_source.store(source, std::memory_order_release);
}

}  // namespace qv
