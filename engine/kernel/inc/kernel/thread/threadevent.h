#pragma once
// A thin wrapper over an unnamed Win32 event.
#include <cstdint>

#include "win32/sync.h"

class ThreadEvent {
 public:
  // The name is for the caller's information: engine events are unnamed and
  // private to the process.
  bool Create(const char* name, bool manualReset);
  void Destroy();
  void Set();
  void Reset();
  // True when signalled, without waiting (an auto-reset event is consumed).
  bool TryWait();
  // True when signalled within the time-out (win32::INFINITE: no time-out).
  bool Wait(uint32_t milliseconds);
  win32::HANDLE GetHandle() const { return m_Event; }

 private:
  win32::HANDLE m_Event = nullptr;
};
