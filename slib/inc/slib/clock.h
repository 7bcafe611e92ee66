#pragma once
// The waits of the sound engine's threads: their auto-reset wake events,
// the main thread's poll for the initialisation thread and the streaming
// thread's periodic wake. Tests install their own clock (an interface
// object) to drive the threads without real time, and to refuse a wake
// event; null restores the system clock.
#include <cstdint>

#include "win32/types.h"

namespace slib {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // Waits on an event for at most the given time: WAIT_OBJECT_0 or
  // WAIT_TIMEOUT, as win32::WaitForSingleObject.
  virtual uint32_t Wait(win32::HANDLE event, uint32_t milliseconds) = 0;
  // An unnamed auto-reset event, not signalled; null when it cannot be
  // made.
  virtual win32::HANDLE CreateWakeEvent() = 0;
};

// The system clock's answers, for clocks that change only some of them.
class SystemClock : public Clock {
 public:
  void Sleep(uint32_t milliseconds) override;
  uint32_t Wait(win32::HANDLE event, uint32_t milliseconds) override;
  win32::HANDLE CreateWakeEvent() override;
};

Clock* GetClock();
// Set while no sound thread runs.
void SetClock(Clock* clock);

}  // namespace slib
