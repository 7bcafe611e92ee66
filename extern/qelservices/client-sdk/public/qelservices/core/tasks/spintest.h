#pragma once
// A spin wait with a time-out, progress lines and a defined consequence of
// the time-out:
//
//   SpinTest spin(SpinTest::Timeout_Error, 30000, 10, 1000);
//   while (!ready && spin.spin("!ready")) {}
//
// Time and sleeps go through the client's steady time source.
#include <cstdint>
#include <source_location>

namespace qelservices {

class SpinTest {
 public:
  enum TimeoutConsequence : int32_t {
    // Logged at Error and reported as a failed check; the wait goes on.
    Timeout_Error = 0,
    // Logged at Debug; the wait stops.
    Timeout_Stop = 1,
  };
  static constexpr uint64_t kNoTimeout = ~uint64_t{0};

  // progressPeriodMs 0: no progress lines.
  SpinTest(int32_t consequence, uint64_t timeoutMs, uint32_t sleepMs, uint32_t progressPeriodMs);

  // One look: a progress line when due, one sleep, then the time-out rule.
  // True: keep waiting.
  bool spin(const char* conditionText, const std::source_location& where = std::source_location::current());
  void updateElapsed();

  uint64_t getElapsedMs() const { return m_elapsedMs; }
  bool hasTimedOut() const { return m_timedOut; }

 private:
  int32_t m_consequence;
  uint64_t m_timeoutMs;
  uint32_t m_sleepMs;
  uint64_t m_startMs;
  uint32_t m_progressPeriodMs;
  uint64_t m_elapsedMs = 0;
  bool m_timedOut = false;
};

}  // namespace qelservices
