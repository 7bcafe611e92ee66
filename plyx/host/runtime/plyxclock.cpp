/*
 * Turns performance counter ticks into microseconds, using a ticks-per-millisecond divisor that is
 * read during static initialisation and kept in an atomic.
 */
#include "plyx/host/runtime/plyxclock.h"

#include <atomic>

#include "win32/system.h"

namespace plyx::PlyxClock {

namespace {

uint64_t ReadDivisor() {
  win32::LARGE_INTEGER frequency{};
  win32::QueryPerformanceFrequency(&frequency);
  const uint64_t divisor = static_cast<uint64_t>(frequency.QuadPart) / 1000;
  // A counter slower than 1 kHz would divide by zero; count it as 1 kHz.
  return divisor != 0 ? divisor : 1;
}

std::atomic<uint64_t> gClockDivisor{ReadDivisor()};

}  // namespace

uint64_t Divisor() { return gClockDivisor.load(std::memory_order_relaxed); }

uint64_t Microseconds() {
  win32::LARGE_INTEGER counter{};
  win32::QueryPerformanceCounter(&counter);
  // Multiplying first keeps the part below a millisecond: at 10 MHz the divisor is 10000, so 25000
  // ticks give 2500.
  return static_cast<uint64_t>(counter.QuadPart) * 1000u / Divisor();
}

uint64_t Milliseconds() { return Microseconds() / 1000u; }

void ResetForTesting() { gClockDivisor.store(ReadDivisor(), std::memory_order_relaxed); }

}  // namespace plyx::PlyxClock
