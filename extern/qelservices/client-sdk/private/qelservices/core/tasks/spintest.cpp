/*
 * Paces a polling loop: the caller tests its condition and calls spin while it does not hold. Each
 * spin sleeps, measures the time since construction and returns true to go on or false to give up.
 * What a timeout does depends on the consequence chosen at construction.
 */
#include "qelservices/core/tasks/spintest.h"

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/log/log.h"

namespace qelservices {

SpinTest::SpinTest(int32_t consequence, uint64_t timeoutMs, uint32_t sleepMs, uint32_t progressPeriodMs)
    : m_consequence(consequence),
      m_timeoutMs(timeoutMs),
      m_sleepMs(sleepMs),
      m_startMs(getSteadyTimeNowMs()),
      m_progressPeriodMs(progressPeriodMs) {}

void SpinTest::updateElapsed() {
  const uint64_t now = getSteadyTimeNowMs();
  // The subtraction is unsigned, so a clock behind the start would wrap to a huge duration and
  // time out at once.
  if (now < m_startMs) {
    logLine(LogLevel_Warning, LogCategory_Async, [&](LogStream& s) {
      s << "Time shifting detected. Spin duration set to 0. (spin begin time : " << m_startMs
        << ", current time : " << now << ")";
    });
    m_elapsedMs = 0;
    return;
  }
  m_elapsedMs = now - m_startMs;
}

bool SpinTest::spin(const char* conditionText, const std::source_location& where) {
  // Reports only on an exact multiple: with a period of 1000, 2000 ms is logged and 2003 is not.
  // The test for a zero period comes first to keep the remainder from dividing by zero.
  if (m_progressPeriodMs != 0 && m_elapsedMs != 0 && m_elapsedMs % m_progressPeriodMs == 0) {
    logLine(LogLevel_Debug, LogCategory_Async, [&](LogStream& s) {
      s << "SpinLocking " << m_elapsedMs << "/" << m_timeoutMs << " at <" << where.file_name() << ","
        << where.line() << ">";
    });
  }
  sleepMs(m_sleepMs);
  updateElapsed();
  // No elapsed time exceeds kNoTimeout: such a wait never times out.
  if (m_elapsedMs <= m_timeoutMs) return true;
  m_timedOut = true;
  const auto timeoutText = [&](LogStream& s) {
    s << "Timeout occurred waiting to satisfy " << conditionText << ", at <" << where.file_name() << ", "
      << where.line() << ">";
  };
  switch (m_consequence) {
    case Timeout_Error:
      logLine(LogLevel_Error, LogCategory_Async, timeoutText);
      check(false, "false", "Spinlock condition not satisfied.");
      // The caller keeps waiting, so each further spin past the limit reports again.
      return true;
    case Timeout_Stop:
      // With a zero timeout, running out of time is expected and is not logged.
      if (m_timeoutMs == 0) return false;
      logLine(LogLevel_Debug, LogCategory_Async, timeoutText);
      return false;
    default:
      check(false, "false", "Undefined behavior for timeout consequence");
      return true;
  }
}

}  // namespace qelservices
