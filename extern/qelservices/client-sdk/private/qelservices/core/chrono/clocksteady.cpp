/*
 * Supplies steady time in nanoseconds and sleeping, from the Windows performance counter or from a
 * replacement source. Each call loads g_source anew, so a source set during a run takes effect at
 * the next call. The pointer is not owned here and must stay valid while installed.
 */
#include "qelservices/core/chrono/clocksteady.h"

#include <atomic>

#include "qelservices/core/helpers/check.h"
#include "win32/system.h"
#include "win32/thread.h"

namespace qelservices {

namespace {
std::atomic<uint64_t> g_frequency{0};
std::atomic<SteadyTimeSource*> g_source{nullptr};
}  // namespace

// Returns the former source, so a caller can put it back; null selects the system clock.
SteadyTimeSource* setSteadyTimeSource(SteadyTimeSource* source) { return g_source.exchange(source); }

void sleepMs(uint32_t milliseconds) {
  if (SteadyTimeSource* source = g_source.load(std::memory_order_acquire)) {
    source->sleepMs(milliseconds);
    return;
  }
  win32::Sleep(milliseconds);
}

uint64_t realWaitMs(uint64_t milliseconds) {
  if (SteadyTimeSource* source = g_source.load(std::memory_order_acquire)) return source->realWaitMs(milliseconds);
  return milliseconds;
}

uint64_t steadyTimeFromCounter(uint64_t counter, uint64_t frequency) {
  if (frequency == 0) return 0;
  // The product needs 128 bits: at 10 MHz it would pass 64 bits after about 31 minutes. A counter
  // of 25000000 at that rate gives 2500000000 ns.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(counter) * 1000000000u;
  return static_cast<uint64_t>(scaled / frequency);
}

// Zero in the cache means not read yet. A failed query is not stored, so the next call tries
// again.
uint64_t getPerformanceFrequency() {
  uint64_t frequency = g_frequency.load(std::memory_order_relaxed);
  if (frequency != 0) return frequency;
  win32::LARGE_INTEGER value{};
  // Concurrent first calls both read it and store the same value.
  if (!check(win32::QueryPerformanceFrequency(&value) != 0, "QueryPerformanceFrequency(&frequency)",
             "QueryPerformaceFrequency failed"))
    return 0;
  frequency = static_cast<uint64_t>(value.QuadPart);
  g_frequency.store(frequency, std::memory_order_relaxed);
  return frequency;
}

uint64_t getSteadyTimeNow() {
  if (SteadyTimeSource* source = g_source.load(std::memory_order_acquire)) return source->nowNs();
  const uint64_t frequency = getPerformanceFrequency();
  win32::LARGE_INTEGER counter{};
  if (!check(win32::QueryPerformanceCounter(&counter) != 0, "QueryPerformanceCounter(&counter)",
             "QueryPerformanceCounter failed."))
    return 0;
  return steadyTimeFromCounter(static_cast<uint64_t>(counter.QuadPart), frequency);
}

}  // namespace qelservices
