#pragma once
// Steady time: an unsigned 64-bit count of nanoseconds from the performance
// counter's origin, never decreasing. Computed in integers (a double would
// lose monotonicity once the count passes 2^53).
#include <cstdint>

#include "qelservices/core/memory/rootobject.h"

namespace qelservices {

// counter × 10^9 / frequency, exact to the nanosecond below; 0 for a
// frequency of 0.
uint64_t steadyTimeFromCounter(uint64_t counter, uint64_t frequency);

// Where the client reads steady time and sleeps. The default reads the
// performance counter and sleeps on the platform; a test installs its own
// so that waits, time-outs and delays run on a clock it sets.
class SteadyTimeSource {
 public:
  virtual ~SteadyTimeSource() = default;
  virtual uint64_t nowNs() = 0;
  virtual void sleepMs(uint32_t milliseconds) = 0;
  // How long a thread waiting for a signal may block in real time when its
  // deadline lies this far ahead on this clock. The default clock is real
  // time, so the whole span; a test's clock moves only when the test or a
  // sleep moves it, so its waiters block a short slice and read it again.
  virtual uint64_t realWaitMs(uint64_t milliseconds) { return milliseconds; }
};

// Null puts the default back; returns the previous source (null for the
// default).
SteadyTimeSource* setSteadyTimeSource(SteadyTimeSource* source);

// Sleeps through the installed source.
void sleepMs(uint32_t milliseconds);

// The real-time bound of a wait for a signal whose deadline lies this many
// milliseconds ahead, through the installed source (all ones stays all
// ones with the default).
uint64_t realWaitMs(uint64_t milliseconds);

// Read once per process (a failure fails the check and reads 0).
uint64_t getPerformanceFrequency();
// 0 when the counter cannot be read (after the check).
uint64_t getSteadyTimeNow();

// Steady time in milliseconds (nanoseconds / 1,000,000).
inline uint64_t getSteadyTimeNowMs() { return getSteadyTimeNow() / 1000000u; }

// A clock: its reading is the base plus the steady time elapsed since it
// was made.
class ClockSteady : public RootObject {
 public:
  explicit ClockSteady(uint64_t base = 0) : m_reference(getSteadyTimeNow()), m_base(base) {}
  // A failed counter read (0) counts as no time elapsed, never as a jump.
  uint64_t now() const {
    const uint64_t steady = getSteadyTimeNow();
    return m_base + (steady > m_reference ? steady - m_reference : 0);
  }
  uint64_t getReference() const { return m_reference; }
  uint64_t getBase() const { return m_base; }

 private:
  uint64_t m_reference;
  uint64_t m_base;
};

}  // namespace qelservices
