#pragma once
// The server clock: a steady clock whose base becomes the services' time
// (nanoseconds since 1970-01-01 UTC) at the one synchronisation of a client
// life. Before it, the clock counts from 0 at its creation.
#include <cstdint>

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/chrono/datetime.h"
#include "qelservices/core/locks/criticalsection.h"

namespace qelservices {

class ClockServer : public RootObject {
 public:
  ClockServer();

  // Once per client life: false when already synchronised or for a record
  // out of range (Error line); else the clock restarts now from the given
  // UTC time (Info line) and the answer is true.
  bool syncTime(const DateTime& serverTime);

  bool isSynchronized() const;
  // The synchronisation mark: the clock's reading when it was synchronised,
  // 0 before.
  uint64_t getSyncMark() const;
  // Nanoseconds: since 1970-01-01 UTC once synchronised.
  uint64_t now() const;

 private:
  mutable CriticalSection m_lock;
  ClockSteady m_clock;
  uint64_t m_syncMark = 0;
};

}  // namespace qelservices
