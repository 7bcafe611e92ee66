#pragma once
// A nameless Win32 event: manual reset unless auto reset is asked.
#include <cstdint>

#include "win32/types.h"

namespace Tollix {

class Event {
 public:
  Event() = default;
  ~Event() { Destroy(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool Create(bool initiallySignalled = false, bool autoReset = false);
  void Destroy();
  void Set();
  void Reset();
  // Releases the threads waiting now, then leaves the event reset.
  void Pulse();
  // Waits without time-out.
  void Wait();
  // True when the event was signalled within the time-out.
  bool Wait(uint32_t milliseconds);
  // Polls once.
  bool TryWait();
  bool IsCreated() const { return _impl != nullptr; }
  win32::HANDLE GetHandle() const { return _impl; }

 private:
  win32::HANDLE _impl = nullptr;
};

}  // namespace Tollix
