/*
 * Keeps a clock that runs on from a server time. The first valid time given to syncTime restarts
 * the clock there and sets a nonzero mark; later calls return false and change nothing. The lock
 * covers both clock and mark.
 */
#include "qelservices/core/chrono/clockserver.h"

#include "qelservices/core/log/log.h"

namespace qelservices {

ClockServer::ClockServer() : m_lock("ClockServer"), m_clock(0) {}

bool ClockServer::syncTime(const DateTime& serverTime) {
  ScopedLock guard(m_lock);
  if (m_syncMark != 0) return false;
  if (!DateTimeHelper::isValid(serverTime)) {
    logLine(LogLevel_Error, LogCategory_Core, [&](LogStream& s) {
      s << "qelservices::ClockServer::syncTime Received invalid server time: " << getDateTimeText(serverTime);
    });
    return false;
  }
  // The mark is never 0 once set, even on a clock read at its first tick.
  const uint64_t mark = m_clock.now();
  m_syncMark = mark != 0 ? mark : 1;
  // Replaced only after the mark is taken, since the mark is a reading of the old clock.
  m_clock = ClockSteady(DateTimeHelper::toUnixNanoseconds(serverTime));
  logLine(LogLevel_Info, LogCategory_Core, [&](LogStream& s) {
    s << "qelservices::ClockServer::syncTime Server Clock is set to: " << getDateTimeText(serverTime);
  });
  return true;
}

bool ClockServer::isSynchronized() const { return getSyncMark() != 0; }

uint64_t ClockServer::getSyncMark() const {
  ScopedLock guard(m_lock);
  return m_syncMark;
}

uint64_t ClockServer::now() const {
  ScopedLock guard(m_lock);
  return m_clock.now();
}

}  // namespace qelservices
