// The millisecond tick: 32 bits, wrapping, differences taken in unsigned 32-bit arithmetic.
#pragma once

#include <cstdint>

namespace qv {

// GetTickCount on Windows, CLOCK_MONOTONIC elsewhere (truncated to 32 bits).
uint32_t TickCount();

// Tests replace the clock so throttles and wrap-around are checked without sleeping.
// Pass nullptr to restore the system clock.
using TickSource = uint32_t (*)();
void SetTickSourceForTesting(TickSource source);

}  // namespace qv
