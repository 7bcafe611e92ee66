#pragma once
// The player's microsecond clock over the performance counter.
#include <cstdint>

namespace plyx::PlyxClock {

// Performance counter x 1000 / (frequency / 1000), unsigned 64-bit.
uint64_t Microseconds();
uint64_t Milliseconds();
// Frequency / 1000, read once at start-up.
uint64_t Divisor();
// Reads the frequency again (tests that inject a counter call it before and
// after).
void ResetForTesting();

}  // namespace plyx::PlyxClock
